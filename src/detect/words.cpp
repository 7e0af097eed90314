/*
 * Holds built-in word lists and turns each into a WordSet keyed by its lower-cased form. The lists
 * are Italian surnames, first names, name particles, common words, words of documents and
 * organisations, and words that open place names. build_word_sets makes all six sets, and
 * builtin_word_sets builds them once, on its first call, into one shared read-only WordSets that
 * the six accessors at the end read. Lookups go through contains, which lowers its argument, or
 * through contains_lower when the caller has already lowered it. Because entries are stored
 * lowered, a lookup ignores case as far as base::to_lower folds it.
 */
#include "detect/words.h"


#include "base/check.h"
#include "base/unicode.h"

namespace corvane::detect {

// clang-format off
const std::array<std::string_view, 259> SURNAMES = {
    "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci",
    "Marino", "Greco", "Bruno", "Gallo", "Conti", "Costa", "Giordano", "Mancini", "Rizzo",
    "Lombardi", "Moretti", "Barbieri", "Fontana", "Santoro", "Mariani", "Rinaldi", "Caruso",
    "Ferrara", "Galli", "Martini", "Leone", "Longo", "Gentile", "Martinelli", "Vitale",
    "Lombardo", "Serra", "Coppola", "Cattaneo", "Villa", "Ferri", "Fabbri", "Pellegrini",
    "Palumbo", "Sanna", "Fiore", "Marchetti", "Parisi", "Bellini", "Guerra", "Grasso",
    "Valentini", "Messina", "Sala", "Farina", "Rizzi", "Monti", "Cirillo", "Mazza", "Testa",
    "Silvestri", "Gatti", "Pellegrino", "Morelli", "Bianco", "Marini", "Benedetti",
    "Barone", "Ferraro", "Caputo", "Fumagalli", "Neri", "D'Angelo", "Orlando", "Bassi",
    "Amato", "Riva", "Donati", "Fabbro", "Milani", "Battaglia", "Sorrentino", "De Luca",
    "Brambilla", "Pagano", "Piras", "Valente", "Rota", "Ruggiero", "Gori", "Mele",
    "Cristiani", "Morello", "Grassi", "Zanetti", "Bertolini", "Pace", "Basile", "Carbone",
    "Ferretti", "Negri", "Ruggeri", "Sartori", "Montanari", "Guidi", "Bernardi", "Rossetti",
    "Cocco", "Pinna", "Riccardi", "Lucchesi", "Melis", "Fadda", "Porcu", "Mura", "Deiana",
    "Bianchini", "Marras", "Mazzola", "Giuliani", "Cappelli", "Damiani", "Moro", "Romeo",
    "Silvestro", "Vitali", "Lombardini", "Franco", "Garofalo", "Mancuso", "Marchi",
    "Ferrero", "Sartini", "Cerutti", "Fiorentino", "Galluzzo", "Gallo", "Mantovani",
    "Martino", "Palmieri", "Pastore", "Piccolo", "Rizzuto", "Russi", "Santini", "Simone",
    "Tedesco", "Testa", "Tosi", "Valenti", "Vecchi", "Venturi", "Vianello", "Zanella",
    "Zanon", "Zucca", "Bonetti", "Bonomi", "Borghi", "Borrelli", "Bosco", "Brunetti",
    "Caliendo", "Calabrese", "Campana", "Capone", "Cardinale", "Carli", "Casale",
    "Castelli", "Catalano", "Cavallo", "Ceccarelli", "Cesari", "Ciampi", "Colonna", "Corsi",
    "Cucinotta", "Curti", "D'Amico", "D'Alessandro", "De Angelis", "De Rosa", "De Santis",
    "De Simone", "Del Vecchio", "Di Giacomo", "Di Pietro", "Di Stefano", "Esposti",
    "Fabiani", "Fanelli", "Farinelli", "Ferrante", "Fois", "Foti", "Gagliardi", "Gallina",
    "Galante", "Giannini", "Giorgi", "Grimaldi", "Guarino", "Iannone", "Lanza", "Leonardi",
    "Lo Bianco", "Lo Russo", "Lupo", "Maggi", "Maggio", "Mancino", "Manzo", "Marra",
    "Martelli", "Mastroianni", "Mattei", "Mazzei", "Melillo", "Merlo", "Miceli", "Monaco",
    "Montalto", "Nardi", "Nicolosi", "Orsini", "Pace", "Palma", "Pagani", "Parodi",
    "Pellegrino", "Perrone", "Piazza", "Pozzi", "Puglisi", "Quaranta", "Raimondi",
    "Ricciardi", "Rinaldo", "Rizzoli", "Rocca", "Rosati", "Rossini", "Sabatini", "Salvi",
    "Sanna", "Santoni", "Scala", "Sciacca", "Serafini", "Sorrenti", "Spina", "Stella",
    "Tarantino", "Tommasi", "Toscano", "Trevisan", "Vaccaro", "Verdi", "Viola", "Zappa",
};

// First names in alphabetical order. build_first_name_set puts this block and the next one into a
// single set, so which block holds a name makes no difference to a lookup.
const std::array<std::string_view, 251> FIRST_NAMES_FIRST_BLOCK = {
    "Adele", "Adriana", "Adriano", "Agnese", "Agostino", "Alba", "Alberto", "Alda", "Aldo",
    "Alessandra", "Alessandro", "Alessia", "Alessio", "Alfredo", "Alice", "Alma", "Amalia",
    "Ambra", "Amedeo", "Amelia", "Andrea", "Angela", "Angelo", "Anna", "Annalisa",
    "Antonella", "Antonia", "Antonio", "Arianna", "Armando", "Arturo", "Assunta", "Aurora",
    "Barbara", "Beatrice", "Benedetta", "Benedetto", "Bernardo", "Bianca", "Bruna", "Bruno",
    "Camilla", "Carla", "Carlo", "Carmela", "Carmen", "Carmine", "Carolina", "Caterina",
    "Cecilia", "Cesare", "Chiara", "Claudia", "Claudio", "Clara", "Concetta", "Corrado",
    "Cristian", "Cristiano", "Cristina", "Daniela", "Daniele", "Dario", "Davide", "Debora",
    "Denis", "Diana", "Diego", "Domenico", "Donatella", "Donato", "Edoardo", "Elena",
    "Eleonora", "Elia", "Elisa", "Elisabetta", "Emanuela", "Emanuele", "Emilia", "Emiliano",
    "Emilio", "Emma", "Enrico", "Enzo", "Erica", "Ernesto", "Ettore", "Eugenio", "Fabio",
    "Fabiola", "Fabrizio", "Federica", "Federico", "Filippo", "Fiorella", "Flavia",
    "Flavio", "Francesca", "Francesco", "Franco", "Gabriele", "Gabriella", "Gaetano",
    "Gemma", "Giacomo", "Gianluca", "Gianni", "Gianpaolo", "Gilberto", "Gino", "Giorgia",
    "Giorgio", "Giovanna", "Giovanni", "Gioele", "Giorgina", "Giulia", "Giuliana",
    "Giuliano", "Giulio", "Giuseppe", "Giuseppina", "Grazia", "Graziella", "Greta",
    "Guglielmo", "Guido", "Ida", "Igor", "Ilaria", "Ines", "Irene", "Isabella", "Ivan",
    "Ivana", "Jacopo", "Laura", "Lavinia", "Lea", "Leonardo", "Letizia", "Lidia", "Liliana",
    "Linda", "Lino", "Livia", "Loredana", "Lorena", "Lorenzo", "Luca", "Lucia", "Luciana",
    "Luciano", "Lucio", "Ludovica", "Luigi", "Luisa", "Manuel", "Manuela", "Marcello",
    "Marco", "Margherita", "Maria", "Mariangela", "Marina", "Mario", "Marisa", "Marta",
    "Martina", "Massimiliano", "Massimo", "Matilde", "Matteo", "Mattia", "Maurizio",
    "Mauro", "Michela", "Michele", "Milena", "Mirella", "Mirko", "Monica", "Nadia",
    "Natale", "Nicola", "Nicoletta", "Nicolò", "Noemi", "Nunzia", "Olga", "Orazio", "Oscar",
    "Ottavio", "Paola", "Paolo", "Pasquale", "Patrizia", "Pietro", "Pierluigi", "Raffaele",
    "Raffaella", "Renata", "Renato", "Riccardo", "Rita", "Roberta", "Roberto", "Rocco",
    "Romano", "Rosa", "Rosalba", "Rosanna", "Rosaria", "Rossana", "Ruggero", "Sabrina",
    "Salvatore", "Samuele", "Sandra", "Sandro", "Sara", "Serena", "Sergio", "Silvana",
    "Silvia", "Silvio", "Simona", "Simone", "Sofia", "Stefania", "Stefano", "Susanna",
    "Teresa", "Tiziana", "Tiziano", "Tommaso", "Ugo", "Umberto", "Valentina", "Valentino",
    "Valeria", "Valerio", "Vanessa", "Vincenzo", "Viola", "Virginia", "Vittoria",
    "Vittorio", "Walter", "Wanda",
};

// More first names, several of them also in the first block (Aldo, Bianca, Giulio, Ugo). Only the
// union of the two blocks reaches the set.
const std::array<std::string_view, 162> FIRST_NAMES_SECOND_BLOCK = {
    "Achille", "Alberta", "Aldo", "Ali", "Alina", "Amir", "Ana", "Andreea", "Anita",
    "Annamaria", "Anselmo", "Arnaldo", "Attilio", "Augusto", "Benito", "Bernardino",
    "Biagio", "Bianca", "Calogero", "Carmelo", "Ciro", "Clelia", "Cosimo", "Costantino",
    "Damiano", "Dante", "David", "Delia", "Dino", "Dolores", "Edda", "Egidio", "Elio",
    "Elvira", "Enza", "Erika", "Ester", "Eva", "Fausto", "Felice", "Fernanda", "Fernando",
    "Filomena", "Fiorenzo", "Flora", "Franca", "Gabriel", "Genoveffa", "Gerardo", "Germano",
    "Giacinto", "Gianfranco", "Giancarlo", "Gianmarco", "Gianna", "Gilda", "Gioacchino",
    "Gioia", "Giordano", "Giosuè", "Girolamo", "Gisella", "Giulio", "Graziano", "Gregorio",
    "Hassan", "Ilenia", "Immacolata", "Ines", "Irina", "Iris", "Ivano", "John", "Karim",
    "Lara", "Lauro", "Lelio", "Leo", "Leone", "Lia", "Liana", "Licia", "Lina", "Lisa",
    "Loris", "Luana", "Luigia", "Maddalena", "Mafalda", "Marcella", "Mariagrazia",
    "Marianna", "Mariano", "Mariella", "Marilena", "Marino", "Marzia", "Matilda", "Melissa",
    "Michael", "Mihai", "Mirco", "Miriam", "Moreno", "Morena", "Nadia", "Natalia",
    "Nazareno", "Nella", "Nerina", "Nicolò", "Nino", "Norma", "Omar", "Oreste", "Orlando",
    "Pamela", "Pierfrancesco", "Piero", "Pierpaolo", "Pina", "Pio", "Raimondo", "Rebecca",
    "Remigio", "Rino", "Roberta", "Rocco", "Rodolfo", "Romeo", "Romina", "Rosario",
    "Rosella", "Rosetta", "Rosita", "Sabino", "Samir", "Santina", "Santo", "Saverio",
    "Selene", "Sebastiano", "Serafina", "Severino", "Sonia", "Stella", "Tamara", "Tatiana",
    "Teodoro", "Tina", "Tiziano", "Tonino", "Ugo", "Ulisse", "Vanda", "Vera", "Veronica",
    "Vilma", "Vito", "Viviana", "Yuri", "Zaira",
};

// Short words that come before or inside a surname (De, Della, Van, Mc). Like every list, they are
// stored lowered, so "de" and "DE" both find "De".
const std::array<std::string_view, 21> NAME_PARTICLES = {
    "De", "Di", "Da", "Del", "Della", "Dello", "Dei", "Degli", "Dal", "Dalla", "Lo", "La",
    "Li", "Le", "Mac", "Mc", "Van", "Von", "Dos", "Das", "El",
};

// Common Italian words, already in lower case: greetings, titles, form labels, months and
// weekdays. Accented entries such as "società" are stored as base::to_lower returns them, so a
// lookup has to be lowered the same way to match.
const std::array<std::string_view, 132> STOP_WORDS = {
    "secondo", "presente", "presenti", "visto", "vista", "considerato", "come", "quando",
    "anche", "dopo", "prima", "oggi", "ieri", "domani", "per", "con", "senza", "verso",
    "contro", "sono", "siamo", "ecco", "grazie", "allegato", "allegati", "oggetto", "firma",
    "firmato", "spett", "caro", "cara", "egregio", "gentile", "ciao", "signor", "signora",
    "dottor", "famiglia", "condominio", "studio", "ditta", "società", "gruppo", "banca",
    "hotel", "ristorante", "bar", "farmacia", "officina", "negozio", "agenzia", "ufficio",
    "servizio", "tutti", "ogni", "dichiarazione", "sostitutiva", "dati", "contratto",
    "locazione", "luogo", "nome", "cognome", "indirizzo", "residenza", "domicilio", "conto",
    "corrente", "carta", "servizio", "servizi", "capacità", "competenze", "pagamento",
    "titolare", "intestatario", "italia", "italiana", "repubblica", "regione", "provincia",
    "comune", "nazionale", "sanitario", "sanitaria", "codice", "fiscale", "partita",
    "numero", "documento", "certificato", "modello", "quadro", "sezione", "totale",
    "importo", "data", "pagina", "allegato", "informazioni", "personali", "trattamento",
    "consenso", "privacy", "esperienza", "istruzione", "formazione", "lingue", "gennaio",
    "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
    "ottobre", "novembre", "dicembre", "lunedì", "martedì", "mercoledì", "giovedì",
    "venerdì", "sabato", "domenica", "policlinico", "ospedale", "azienda", "istituto",
    "ministero",
};

// Words of institutions, companies, forms, invoices, medical and property records. Many of them
// also appear in STOP_WORDS; each list becomes its own set, so an overlap between lists does not
// merge them.
const std::array<std::string_view, 262> ORG_WORDS = {
    "agenzia", "entrate", "servizio", "servizi", "sanitario", "sanitaria", "nazionale",
    "regione", "provincia", "comune", "totale", "totali", "importo", "imponibile", "iva",
    "euro", "data", "pagina", "ufficio", "sede", "legale", "amministrativa", "direzione",
    "generale", "codice", "fiscale", "partita", "numero", "documento", "carta", "identità",
    "repubblica", "italiana", "interno", "previdenza", "sociale", "inps", "inail", "camera",
    "commercio", "registro", "imprese", "tribunale", "corte", "appello", "cassazione",
    "procura", "unità", "operativa", "reparto", "laboratorio", "analisi", "medicina",
    "cardiologia", "radiologia", "clinica", "università", "studio", "notaio", "banca",
    "credito", "cooperativo", "popolare", "assicurazioni", "società", "srl", "spa", "snc",
    "sas", "onlus", "associazione", "consorzio", "cooperativa", "gruppo", "holding",
    "italia", "italy", "europe", "europa", "nord", "sud", "centro", "est", "ovest",
    "dichiarazione", "sostitutiva", "certificato", "referto", "ricetta", "fattura",
    "preventivo", "contratto", "locazione", "allegato", "oggetto", "spettabile", "cognome",
    "nome", "luogo", "nascita", "residenza", "indirizzo", "cittadinanza", "sesso",
    "statura", "stato", "civile", "emissione", "scadenza", "firma", "titolare",
    "intestatario", "beneficiario", "richiedente", "dichiarante", "modello", "quadro",
    "rigo", "sezione", "campo", "note", "descrizione", "quantità", "prezzo", "unitario",
    "sconto", "pagamento", "bonifico", "conto", "corrente", "iban", "scadenze", "rata",
    "canone", "deposito", "cauzionale", "saldo", "pagato", "dovuto", "curriculum", "vitae",
    "esperienza", "professionale", "istruzione", "formazione", "competenze", "lingue",
    "patente", "informazioni", "personali", "capacità", "conoscenze", "dati", "trattamento",
    "privacy", "consenso", "regolamento", "cliente", "fornitore", "articolo", "prodotto",
    "prodotti", "ordine", "consegna", "spedizione", "riepilogo", "dettaglio", "elenco",
    "tabella", "allegati", "protocollo", "pratica", "domanda", "richiesta", "ricevuta",
    "versamento", "tributo", "imposta", "tasse", "bollo", "valore", "aliquota", "esente",
    "netto", "lordo", "acconto", "periodo", "anno", "mese", "giorno", "ora", "orario",
    "telefono", "cellulare", "fax", "email", "posta", "pec", "sito", "web", "internet",
    "rete", "sistema", "software", "versione", "manuale", "guida", "pagine", "capitolo",
    "paragrafo", "premessa", "conclusioni", "diagnosi", "terapia", "esame", "esami",
    "visita", "ricovero", "dimissione", "anamnesi", "prescrizione", "farmaco", "dose",
    "medico", "paziente", "accettazione", "prelievo", "risultato", "risultati", "valori",
    "riferimento", "unità", "progetto", "attività", "obiettivi", "risorse", "costi",
    "budget", "piano", "programma", "relazione", "verbale", "assemblea", "consiglio",
    "amministrazione", "presidente", "segretario", "tesoriere", "socio", "soci",
    "condominio", "immobile", "catasto", "foglio", "particella", "subalterno", "categoria",
    "classe", "rendita", "superficie", "vano", "vani",
};

// Words that open a place or institution name: street types (via, corso, piazza), saint prefixes
// (san, santa, santo) and buildings or bodies (ospedale, teatro, museo).
const std::array<std::string_view, 36> PLACE_WORDS = {
    "via", "viale", "piazza", "corso", "largo", "vicolo", "strada", "piazzale", "lungomare",
    "san", "santa", "santo", "ospedale", "policlinico", "istituto", "scuola", "liceo",
    "fondazione", "teatro", "stadio", "aeroporto", "università", "chiesa", "parrocchia",
    "basilica", "collegio", "premio", "museo", "galleria", "centro", "clinica", "palazzo",
    "villa", "torre", "ponte", "porta",
};
// clang-format on

WordSet::WordSet(std::size_t capacity) { entries_.reserve(capacity); }

// Every entry is stored in lowered form, so later lookups compare lower case with lower case; the
// form given by the caller is not kept.
void WordSet::insert_lowered(std::string_view word) { entries_.insert(base::to_lower(word)); }

// Lowers the word on every call and then delegates to contains_lower; a caller that looks up many
// words already lowered can call contains_lower directly and skip the second lowering.
bool WordSet::contains(std::string_view word) const {
  return contains_lower(base::to_lower(word));
}

// Expects a word already passed through base::to_lower. A word that still holds upper-case letters
// can miss an entry that contains would find.
bool WordSet::contains_lower(std::string_view lower) const {
  return entries_.find(lower) != entries_.end();
}

// Surnames such as "De Luca" or "D'Angelo" are stored with their blank and apostrophe, so only the
// whole phrase, lowered, finds them; "luca" alone does not.
WordSet build_surname_set() { return word_set(SURNAMES); }

// Built here rather than through word_set because the names come from two arrays that end up in
// one set.
WordSet build_first_name_set() {
  // The capacity is the sum of both block sizes, an upper bound on the distinct names once the
  // names shared by the blocks are counted once.
  WordSet set(FIRST_NAMES_FIRST_BLOCK.size() + FIRST_NAMES_SECOND_BLOCK.size());
  // Both blocks go through insert_lowered, so neither the case nor the block a name came from
  // survives in the set.
  for (std::string_view w : FIRST_NAMES_FIRST_BLOCK) set.insert_lowered(w);
  for (std::string_view w : FIRST_NAMES_SECOND_BLOCK) set.insert_lowered(w);
  return set;
}

// Turns one list into a set sized for the whole list; every built-in list except the first names
// goes through here.
WordSet word_set(std::span<const std::string_view> words) {
  // An empty list stops the program through base::fatal instead of yielding an empty set that
  // would silently match nothing.
  if (words.empty()) {
    // Only built-in lists come here; an empty one is a broken table.
    base::fatal("word_set: lista di parole vuota");
  }
  WordSet set(words.size());
  for (std::string_view w : words) set.insert_lowered(w);
  return set;
}

// Builds all six sets afresh on every call; builtin_word_sets is the caller that keeps one copy
// for the whole program.
WordSets build_word_sets() {
  return WordSets{build_surname_set(),     build_first_name_set(), word_set(NAME_PARTICLES),
                  word_set(STOP_WORDS),    word_set(ORG_WORDS),    word_set(PLACE_WORDS)};
}

// Holds the one shared copy, returned by reference to the shared_ptr, so a caller can either read
// through it or copy the pointer to share ownership.
const std::shared_ptr<const WordSets>& builtin_word_sets() {
  // A function-local static: the sets are built on the first call only, C++ runs that
  // initialisation once even when several threads call at the same time, and the const object
  // lives until the program ends.
  static const std::shared_ptr<const WordSets> sets = std::make_shared<const WordSets>(build_word_sets());
  return sets;
}

// Each accessor returns a reference into the one shared WordSets, valid for the rest of the
// program. The first call of any of them pays for building all six sets.
const WordSet& surname_set() { return builtin_word_sets()->surnames; }
const WordSet& first_name_set() { return builtin_word_sets()->first_names; }
const WordSet& particle_set() { return builtin_word_sets()->particles; }
const WordSet& stop_word_set() { return builtin_word_sets()->stop_words; }
const WordSet& org_word_set() { return builtin_word_sets()->org_words; }
const WordSet& place_word_set() { return builtin_word_sets()->place_words; }

}  // namespace corvane::detect
