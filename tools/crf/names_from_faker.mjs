// Writes the Italian first names, surnames and town names of @faker-js/faker
// (MIT licence) as one JSON object, for the corpus generator.
// Usage: node names_from_faker.mjs <node_modules dir> > names.json
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = process.argv[2];
const require = createRequire(path.join(dir, 'noop.js'));
const entry = require.resolve('@faker-js/faker');
const { it } = await import(pathToFileURL(entry).href);
const p = it.person;
const uniq = (xs) => [...new Set(xs)].sort();
const first = uniq([...(p.first_name.female || []), ...(p.first_name.male || []),
                    ...(p.first_name.generic || [])]);
const last = uniq(p.last_name.generic || p.last_name);
const towns = uniq(it.location.city_name || []);
process.stdout.write(JSON.stringify({ first, last, towns }, null, 0) + '\n');
