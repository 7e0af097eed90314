#!/usr/bin/python3
"""Generates the labelled lines the CRF person model is trained on.

Each output line is one line of Italian prose in which every person name is
wrapped in [[ and ]]; nothing else in the corpus uses those brackets. Lines
come from templates of administrative, medical, legal and commercial prose,
with person names drawn from the name lists of names.json (see
names_from_faker.mjs) and hard negatives: capitalised common words, streets
and squares named after people, towns, organisations, months, headings in
capitals and words of Debian's Italian word list.

Usage: make_corpus.py names.json /usr/share/dict/italian OUTDIR [--seed N]
writes OUTDIR/train.txt and OUTDIR/heldout.txt, one line a text, and the
running prose of prose_corpus.py in OUTDIR/train_prosa.txt and
OUTDIR/heldout_prosa.txt. The training and held-out parts use disjoint halves
(85/15) of the name lists, so the held-out scores measure unseen names.
"""

import json
import random
import sys

import prose_corpus
from prose_corpus import split_half

TITLES = ["Sig.", "Sig.ra", "Dott.", "Dott.ssa", "Avv.", "Ing.", "Prof.", "Prof.ssa", "Geom.",
          "Rag.", "Arch.", "Dr.", "sig.", "dott.", "avv.", "il signor", "la signora", "il sig.",
          "la sig.ra", "il dott.", "la dott.ssa", "l'avv.", "il Dott.", "la Dott.ssa", "il prof.",
          "Egregio Sig.", "Gentile Sig.ra", "Spett.le", "il paziente", "la paziente",
          "il ricorrente", "la ricorrente", "il conduttore", "la locatrice", "il notaio"]

PARTICLES = ["De", "Di", "Del", "Della", "Lo", "La", "Dal", "Dalla", "De'", "Degli"]

MONTHS = ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
          "settembre", "ottobre", "novembre", "dicembre"]

STREET_KINDS = ["Via", "Viale", "Piazza", "Corso", "Largo", "Vicolo", "Piazzale", "Lungomare",
                "Strada", "Contrada", "Borgo"]

ORG_HEADS = ["Banca", "Studio Legale", "Studio", "Farmacia", "Ospedale", "Policlinico",
             "Istituto", "Fondazione", "Azienda Sanitaria", "Università", "Liceo", "Scuola",
             "Associazione", "Cooperativa", "Clinica", "Hotel", "Ristorante", "Officina",
             "Agenzia", "Consorzio", "Tribunale di", "Comune di", "Provincia di", "Camera di Commercio di"]

ORG_TAILS = ["S.r.l.", "S.p.A.", "s.n.c.", "Srl", "SpA", "Onlus", "& Associati", "e Figli",
             "Group", "Italia", "Servizi", "Consulting"]

HEADINGS = ["DICHIARAZIONE SOSTITUTIVA DI CERTIFICAZIONE", "CONTRATTO DI LOCAZIONE",
            "REFERTO MEDICO", "VERBALE DI ASSEMBLEA", "CURRICULUM VITAE", "FATTURA N. {n}",
            "OGGETTO: Richiesta di rimborso", "ESPERIENZA PROFESSIONALE", "DATI ANAGRAFICI",
            "ISTRUZIONE E FORMAZIONE", "RIEPILOGO PAGAMENTI", "Informativa sulla Privacy",
            "Allegato A - Modulo di Richiesta", "Sezione {n} - Dati del Richiedente",
            "ATTO DI CITAZIONE", "RICORSO AL TRIBUNALE AMMINISTRATIVO REGIONALE",
            "Lettera di Dimissioni", "Scheda di Dimissione Ospedaliera", "Totale Imponibile",
            "Condizioni Generali di Vendita", "Piano Terapeutico", "Modulo di Consenso Informato",
            "ELENCO DEI PARTECIPANTI", "Nota Spese", "Ordine di Acquisto n. {n}"]

# Templates. {P} is a person, {P2} a second person, {T} a title, {C} a town,
# {S} a street, {O} an organisation, {D} a date, {N} a number, {W} and {W2}
# capitalised common words, {M} a month with a capital.
PERSON_TEMPLATES = [
    "Il sottoscritto {P}, nato a {C} il {D}, residente in {S} {N}.",
    "La sottoscritta {P}, nata a {C} il {D}, dichiara quanto segue.",
    "{T} {P}",
    "{T} {P}, {S} {N}, {C}",
    "Gentile {T} {P}, le comunichiamo che la pratica n. {N} è stata accolta.",
    "Egregio {P},",
    "Cordiali saluti, {P}",
    "Firmato: {P}",
    "In fede, {P}",
    "Il medico curante {T} {P} ha prescritto una visita di controllo.",
    "Paziente: {P}, età {N} anni, ricoverato presso il reparto di Cardiologia.",
    "Si certifica che {P} è stato visitato in data {D}.",
    "Referto firmato dal {T} {P}, specialista in Radiologia.",
    "Tra {P}, di seguito denominato Locatore, e {P2}, di seguito Conduttore.",
    "Il giudice {P} ha rinviato l'udienza al {D}.",
    "Ricorrente: {P}, rappresentato e difeso dall'{T} {P2}.",
    "Fattura intestata a {P}, {S} {N}, {C}.",
    "Cliente: {P} - Codice cliente {N}",
    "Nominativo: {P}",
    "Cognome e nome: {P}",
    "Intestatario del conto: {P}",
    "Beneficiario: {P}",
    "Il legale rappresentante {P} dichiara di accettare le condizioni.",
    "{P} e {P2} hanno sottoscritto il contratto in data {D}.",
    "Presenti: {P}, {P2} e {P3}.",
    "Hanno partecipato alla riunione {P}, {P2}, {P3}.",
    "Il presidente {P} apre la seduta alle ore {N}.",
    "Si allega la delega conferita a {P} da {P2}.",
    "Come concordato con {P}, inviamo il preventivo richiesto.",
    "Per informazioni rivolgersi a {P} presso l'{O}.",
    "Il candidato {P} ha conseguito la laurea presso l'Università di {C}.",
    "{P}",
    "{P} - {C}, {D}",
    "{C}, {D} - {P}",
    "Ho parlato con {P} ieri pomeriggio.",
    "Secondo quanto riferito da {P}, il pagamento è stato effettuato.",
    "Il dipendente {P} è assente per malattia dal {D}.",
    "Alla c.a. di {P}",
    "Il notaio {P} ha redatto l'atto di compravendita.",
    "Erede universale è {P}, figlio di {P2}.",
    "Il tutore legale {P} autorizza il trattamento dei dati.",
    "Referente: {T} {P} (tel. {N})",
    "Relatore: {T} {P}",
    "Autore: {P}",
    "Visto il parere del {T} {P}, si dispone il ricovero.",
    "Ditta individuale di {P}, con sede in {S} {N}.",
    "Il signor {P} chiede il rimborso della somma di euro {N}.",
    "Delegato: {P}, nato il {D}.",
    "Testimone: {P}, residente a {C}.",
    "Il conducente {P} ha dichiarato di non aver visto il segnale.",
    "La richiesta presentata da {P} in data {D} è incompleta.",
    "Mi chiamo {P} e vivo a {C}.",
    "Io sottoscritto {P} autorizzo il trattamento dei miei dati personali.",
    "{P} ({C}, {D})",
    "Cari saluti da {P} e famiglia.",
    "Grazie {P} per la disponibilità.",
    "Ciao {P}, ci vediamo {M}?",
    "Da: {P}",
    "A: {P}; Cc: {P2}",
    "Il paziente {P} riferisce dolore toracico da tre giorni.",
    "Diagnosi di dimissione per {P}: polmonite.",
    "{P}, Direttore Generale",
    "{P}, Responsabile Ufficio Acquisti",
    "Approvato da: {P}    Verificato da: {P2}",
]

NEGATIVE_TEMPLATES = [
    "{S} {N}, {C}",
    "Residenza: {S} {N} - {C}",
    "Sede legale in {S} {N}, {C}.",
    "{O}",
    "{O} - {S} {N}",
    "Presso l'{O} di {C}",
    "Spett.le {O}",
    "{C}, {D}",
    "Roma, {D}",
    "{H}",
    "{W} {W2}",
    "{W} e {W2}",
    "{W} {W2} {W3}",
    "{W}: {N}",
    "Totale Fattura: euro {N}",
    "Data di Emissione: {D}",
    "Luogo di Nascita: {C}",
    "Comune di {C}",
    "Provincia di {C}",
    "Ospedale {F} {L} di {C}",
    "Istituto Comprensivo {F} {L}",
    "Liceo Scientifico {F} {L}",
    "Fondazione {F} {L}",
    "Aeroporto {F} {L}",
    "Teatro {L} di {C}",
    "{S} {N}",
    "Piazza San {F}",
    "Chiesa di Santa {F}",
    "Il {D} si è tenuta l'assemblea dei soci.",
    "La riunione è fissata per lunedì {N} {M}.",
    "Lunedì, Martedì e Mercoledì dalle {N} alle {N}.",
    "Scadenza: {M} {N}",
    "Periodo di Riferimento: {M} - {M2}",
    "Codice Fiscale e Partita IVA: {N}",
    "Numero di Protocollo {N} del {D}",
    "Oggetto: {W} {W2}",
    "{W} della {W2}",
    "Allegato {N}: {W} {W2}",
    "Art. {N} - {W} {W2}",
    "Capitolo {N}. {W} {W2}",
    "Servizio Sanitario Nazionale - Regione {R}",
    "Agenzia delle Entrate - Direzione Provinciale di {C}",
    "Tribunale Ordinario di {C} - Sezione Civile",
    "Corte d'Appello di {C}",
    "Banca Popolare di {C}",
    "Cassa di Risparmio di {C}",
    "Unità Operativa di Medicina Generale",
    "Camera di Commercio di {C}",
    "Il Comune di {C} ha approvato il Piano Regolatore.",
    "La Regione {R} ha stanziato i fondi per il progetto.",
    "Consegna prevista entro il {D} presso {S} {N}.",
    "Via {F} {L} angolo Via {L2}",
    "Corso {L} {N}, {C}",
    "Stazione di {C} Centrale",
    "Premio {F} {L} per la Letteratura",
    "Museo {F} {L}",
    "{W} {W2}, {W3}",
    "Prodotto: {W} {W2} - Quantità: {N}",
    "Importo Totale Dovuto",
    "Modalità di Pagamento: Bonifico Bancario",
    "{HC}",
]

REGIONS = ["Lombardia", "Piemonte", "Veneto", "Lazio", "Campania", "Sicilia", "Toscana", "Puglia",
           "Emilia-Romagna", "Liguria", "Sardegna", "Calabria", "Marche", "Abruzzo", "Umbria"]


def load_words(path, rng):
    """Common Italian words (lower-case in the list) of four letters or more."""
    words = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            w = line.strip()
            if len(w) >= 4 and w.isalpha() and w.islower():
                words.append(w)
    rng.shuffle(words)
    return words[:20000]


class Generator:
    def __init__(self, rng, first, last, towns, words):
        self.rng = rng
        self.first = first
        self.last = last
        self.towns = towns
        self.words = words

    def pick(self, xs):
        return self.rng.choice(xs)

    def surname(self):
        r = self.rng.random()
        if r < 0.06:
            return self.pick(PARTICLES) + " " + self.pick(self.last)
        if r < 0.08:
            return self.pick(["De", "Di", "Del", "Della", "de", "di"]) + " " + self.pick(self.last)
        return self.pick(self.last)

    def person(self):
        """A person name in one of the ways documents write them."""
        r = self.rng.random()
        f, l = self.pick(self.first), self.surname()
        if r < 0.45:
            name = f"{f} {l}"
        elif r < 0.60:
            name = f"{l} {f}"
        elif r < 0.70:
            name = f"{f} {self.pick(self.first)} {l}"
        elif r < 0.80:
            name = f"{f} {l}".upper()
        elif r < 0.86:
            name = f"{l.upper()} {f}"
        elif r < 0.92:
            name = f"{l} {f}".upper()
        else:
            name = f"{f} {l}"
        return "[[" + name + "]]"

    def cap_word(self):
        w = self.pick(self.words)
        return w[0].upper() + w[1:]

    def street(self):
        r = self.rng.random()
        kind = self.pick(STREET_KINDS)
        if r < 0.5:
            return f"{kind} {self.pick(self.first)} {self.pick(self.last)}"
        if r < 0.7:
            return f"{kind} {self.pick(self.last)}"
        if r < 0.85:
            return f"{kind} {self.cap_word()}"
        return f"{kind} San {self.pick(self.first)}"

    def org(self):
        r = self.rng.random()
        head = self.pick(ORG_HEADS)
        if r < 0.3:
            return f"{head} {self.pick(self.last)} {self.pick(ORG_TAILS)}"
        if r < 0.5:
            return f"{self.pick(self.last)} {self.pick(ORG_TAILS)}"
        if r < 0.7:
            return f"{head} {self.pick(self.towns)}"
        if r < 0.85:
            return f"{head} {self.cap_word()} {self.cap_word()}"
        return f"{head} San {self.pick(self.first)}"

    def date(self):
        d, m, y = self.rng.randint(1, 28), self.rng.randint(1, 12), self.rng.randint(1940, 2025)
        if self.rng.random() < 0.5:
            return f"{d:02d}/{m:02d}/{y}"
        month = MONTHS[m - 1]
        if self.rng.random() < 0.3:
            month = month.capitalize()
        return f"{d} {month} {y}"

    def fill(self, template):
        out = []
        i = 0
        while i < len(template):
            if template[i] == "{":
                j = template.index("}", i)
                out.append(self.slot(template[i + 1:j]))
                i = j + 1
            else:
                out.append(template[i])
                i += 1
        return "".join(out)

    def slot(self, name):
        rng = self.rng
        if name in ("P", "P2", "P3"):
            return self.person()
        if name == "T":
            return self.pick(TITLES)
        if name == "C":
            return self.pick(self.towns)
        if name == "S":
            return self.street()
        if name == "O":
            return self.org()
        if name == "D":
            return self.date()
        if name == "N":
            return str(rng.randint(1, 9999))
        if name in ("W", "W2", "W3"):
            return self.cap_word()
        if name in ("M", "M2"):
            return self.pick(MONTHS).capitalize()
        if name == "H":
            return self.pick(HEADINGS).replace("{n}", str(rng.randint(1, 999)))
        if name == "HC":
            return " ".join(self.pick(self.words).upper() for _ in range(rng.randint(2, 4)))
        if name == "F":
            return self.pick(self.first)
        if name in ("L", "L2"):
            return self.pick(self.last)
        if name == "R":
            return self.pick(REGIONS)
        raise KeyError(name)

    def line(self):
        if self.rng.random() < 0.6:
            return self.fill(self.pick(PERSON_TEMPLATES))
        return self.fill(self.pick(NEGATIVE_TEMPLATES))


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    seed = 1
    if "--seed" in argv:
        seed = int(argv[argv.index("--seed") + 1])
    rng = random.Random(seed)
    with open(argv[1], encoding="utf-8") as f:
        names = json.load(f)
    words = load_words(argv[2], rng)
    first_train, first_held = split_half(names["first"], rng)
    last_train, last_held = split_half(names["last"], rng)
    towns = sorted(set(names["towns"]))
    outdir = argv[3]
    parts = [("train.txt", first_train, last_train, 24000), ("heldout.txt", first_held, last_held, 3000)]
    for filename, first, last, count in parts:
        gen = Generator(rng, first, last, towns, words)
        with open(f"{outdir}/{filename}", "w", encoding="utf-8") as out:
            for _ in range(count):
                out.write(gen.line() + "\n\n")
    # The prose draws from its own generator, so the lines above stay as
    # they were before it existed.
    prose_corpus.write_prose(random.Random(seed + 1), names, (first_train, first_held),
                             (last_train, last_held), towns, words, outdir, (8000, 1000))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
