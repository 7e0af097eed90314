// Writes the Italian first names, surnames and town names of @faker-js/faker
// (MIT licence) as one JSON object, for the corpus generator, and the first
// names and surnames of the Latin-script locales below, which Italian news
// and court texts meet as foreign names.
// Usage: node names_from_faker.mjs <node_modules dir> > names.json
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const FOREIGN = ['af_ZA', 'cs_CZ', 'de', 'en', 'en_GH', 'en_IN', 'en_NG', 'es', 'fr', 'fr_SN',
                 'hr', 'hu', 'id_ID', 'nl', 'pl', 'pt_BR', 'pt_PT', 'ro', 'sk', 'sr_RS_latin',
                 'sv', 'tr', 'vi', 'yo_NG', 'zu_ZA'];

const dir = process.argv[2];
const require = createRequire(path.join(dir, 'noop.js'));
const entry = require.resolve('@faker-js/faker');
const locales = await import(pathToFileURL(entry).href);
const uniq = (xs) => [...new Set(xs)].sort();
const firstNames = (p) => uniq([...(p.first_name.female || []), ...(p.first_name.male || []),
                                ...(p.first_name.generic || [])]);
const lastNames = (p) => uniq(Array.isArray(p.last_name) ? p.last_name
    : [...(p.last_name.generic || []), ...(p.last_name.male || []), ...(p.last_name.female || [])]);
const it = locales.it;
const foreign = {};
for (const name of FOREIGN) {
  const p = locales[name].person;
  foreign[name] = { first: firstNames(p), last: lastNames(p) };
}
process.stdout.write(JSON.stringify({
  first: firstNames(it.person), last: lastNames(it.person),
  towns: uniq(it.location.city_name || []), foreign }, null, 0) + '\n');
