"""Labelled texts of running prose for the CRF person model: news and
reports, narrative and letters, minutes and court decisions.

A text is a few lines about one to three invented persons: the first mention
gives the full name (often after a role or a reporting verb, at a sentence
start or after a quotation mark), later ones the surname alone, the first name
alone or the full name again, mixed with sentences full of capitalised words
that are no persons: clubs, countries, cities, parties, institutions,
companies, newspapers, events and places named after people. Every person is
written [[like this]]; the names inside the names of clubs, streets, schools,
prizes and companies are not persons.

Beside the grammars below, two Debian packages give Italian text: the Italian
country names of iso-codes (LGPL-2.1+) and the sentences of fortunes-it
(public domain), of which only sentences without any capitalised word after
their first are used, as lines without persons.
"""

import gettext
import glob
import json
import os
import re

# ------------------------------------------------------------------ entities

CLUBS = ["Real Madrid", "Manchester United", "Manchester City", "Bayern Monaco",
         "Borussia Dortmund", "Paris Saint-Germain", "Atlético Madrid", "Real Sociedad",
         "Athletic Bilbao", "Aston Villa", "Crystal Palace", "Inter Miami", "Sporting Lisbona",
         "Dinamo Zagabria", "Stella Rossa", "Olympique Marsiglia", "Werder Brema",
         "Bayer Leverkusen", "Eintracht Francoforte", "Celtic Glasgow", "Boca Juniors",
         "River Plate", "Hellas Verona", "Virtus Bologna", "Olimpia Milano", "Juventus", "Inter",
         "Milan", "Roma", "Lazio", "Napoli", "Atalanta", "Fiorentina", "Torino", "Sampdoria",
         "Genoa", "Bologna", "Udinese", "Cagliari", "Lecce", "Benfica", "Ajax", "Porto",
         "Barcellona", "Chelsea", "Arsenal", "Liverpool", "Tottenham", "Siviglia", "Valencia",
         "Villarreal", "Galatasaray", "Fenerbahçe", "Red Bull Salisburgo", "Union Berlino",
         "Real Betis", "Newcastle United", "West Ham", "Shakhtar Donetsk", "Club Brugge"]

INSTITUTIONS = ["Casa Bianca", "Wall Street", "Palazzo Chigi", "Piazza Affari", "Quirinale",
                "Montecitorio", "Palazzo Madama", "Banca d'Italia", "Corte costituzionale",
                "Corte Costituzionale", "Consiglio di Stato", "Nazioni Unite", "Unione Europea",
                "Commissione europea", "Consiglio europeo", "Parlamento europeo",
                "Camera dei Deputati", "Senato della Repubblica", "Guardia di Finanza",
                "Croce Rossa", "Protezione Civile", "Federal Reserve", "Banca Centrale Europea",
                "Fondo Monetario Internazionale", "Banca Mondiale", "Dipartimento di Stato",
                "Cremlino", "Eliseo", "Downing Street", "Corte Suprema", "Casa Reale",
                "Corte dei Conti", "Consiglio Superiore della Magistratura", "Cassazione",
                "Corte di Cassazione", "Procura di Milano", "Polizia di Stato", "Arma dei Carabinieri",
                "Vigili del Fuoco", "Agenzia delle Entrate", "Istat", "Inps", "Confindustria",
                "Bankitalia", "Consob", "Antitrust", "Pentagono", "Bundestag", "Congresso",
                "Organizzazione Mondiale della Sanità", "Lega Araba", "Unione Africana", "Nato",
                "Santa Sede", "Vaticano", "Ministero dell'Interno", "Ministero della Salute",
                "Regione Lombardia", "Regione Siciliana", "Comune di Roma", "Tar del Lazio",
                "Camera dei Comuni", "Casa Rosada", "Corte europea dei diritti dell'uomo"]

PARTIES = ["Partito Democratico", "Fratelli d'Italia", "Forza Italia", "Lega",
           "Movimento 5 Stelle", "Italia Viva", "Azione", "Alleanza Verdi e Sinistra",
           "Più Europa", "Noi Moderati", "Partito Repubblicano", "Partito Laburista",
           "Partito Conservatore", "Partito Socialista", "Partito Popolare Europeo",
           "Rassemblement National", "Cdu", "Spd", "Verdi", "Sinistra Italiana",
           "Südtiroler Volkspartei", "Partito Comunista", "Democrazia Cristiana"]

COMPANIES = ["Intesa Sanpaolo", "General Electric", "Deutsche Bank", "Goldman Sachs",
             "Morgan Stanley", "Tesla", "Alfa Romeo", "Ferrari", "Stellantis", "Leonardo", "Eni",
             "Enel", "Poste Italiane", "Ferrovie dello Stato", "Cassa Depositi e Prestiti",
             "Mediobanca", "Unicredit", "Generali", "Pirelli", "Barilla", "Ferrero", "Luxottica",
             "Fincantieri", "Telecom Italia", "Mediaset", "Amazon", "Apple", "Microsoft",
             "Google", "Volkswagen", "Air France", "Lufthansa", "Ryanair", "Banco Santander",
             "British Petroleum", "Royal Dutch Shell", "Saint-Gobain", "Monte dei Paschi",
             "Banca Popolare di Sondrio", "Credito Emiliano", "Lamborghini", "Maserati",
             "Ducati", "Benetton", "Prada", "Armani", "Dolce e Gabbana", "Red Bull", "Mercedes",
             "Aston Martin", "McLaren", "Williams", "Alpine", "Sauber"]

MEDIA = ["Corriere della Sera", "la Repubblica", "La Stampa", "Il Sole 24 Ore",
         "Il Fatto Quotidiano", "Il Messaggero", "Il Giornale", "Avvenire", "Rai Uno",
         "Rai News", "Sky Tg24", "New York Times", "Financial Times", "Le Monde", "El País",
         "Washington Post", "Bbc", "Cnn", "Reuters", "Ansa", "Gazzetta dello Sport",
         "Corriere dello Sport", "Der Spiegel", "Wall Street Journal"]

EVENTS = ["Champions League", "Europa League", "Serie A", "Serie B", "Coppa Italia",
          "Premier League", "Liga", "Bundesliga", "Formula Uno", "Gran Premio di Monza",
          "Gran Premio del Belgio", "Giro d'Italia", "Tour de France", "Festival di Sanremo",
          "Mostra del Cinema di Venezia", "Premio Strega", "Premio Nobel", "Coppa del Mondo",
          "Olimpiadi", "Mondiali", "Sei Nazioni", "Coppa Davis", "Internazionali d'Italia",
          "Australian Open", "Roland Garros", "Biennale di Venezia", "Salone del Mobile",
          "Fiera del Levante", "Vinitaly", "Settimana della Moda", "Giornata della Memoria"]

FOREIGN_CITIES = ["Los Angeles", "New York", "San Francisco", "Buenos Aires", "Rio de Janeiro",
                  "San Paolo", "Hong Kong", "Città del Capo", "Tel Aviv", "Abu Dhabi",
                  "Kuala Lumpur", "Città del Messico", "Nuova Delhi", "Washington", "Londra",
                  "Parigi", "Berlino", "Madrid", "Bruxelles", "Strasburgo", "Francoforte",
                  "Monaco di Baviera", "Ginevra", "Vienna", "Mosca", "Kiev", "Pechino", "Tokyo",
                  "Seul", "Istanbul", "Il Cairo", "Gerusalemme", "Beirut", "Nairobi", "Lagos",
                  "Dakar", "Santiago del Cile", "Las Vegas", "Salt Lake City", "Santa Cruz",
                  "San Diego", "Baton Rouge", "Port Said", "Addis Abeba", "Dar es Salaam"]

CITIES = ["Milano", "Roma", "Napoli", "Torino", "Palermo", "Genova", "Bologna", "Firenze",
          "Bari", "Catania", "Venezia", "Verona", "Messina", "Padova", "Trieste", "Brescia",
          "Reggio Emilia", "Reggio Calabria", "La Spezia", "Porto Torres", "Castel Gandolfo",
          "San Donato Milanese", "Santa Margherita Ligure", "Sesto San Giovanni",
          "Monza", "Bergamo", "Lecce", "Pescara", "Ancona", "Cagliari", "Sassari", "Trento",
          "Bolzano", "Udine", "Perugia", "Salerno", "Foggia", "Rimini", "Ravenna", "Prato"]

# Places and things named after people: the person's name inside is no person.
NAMED_PLACES = ["Stadio Giuseppe Meazza", "Aeroporto Leonardo da Vinci", "Stadio Diego Armando Maradona",
                "Liceo Galileo Galilei", "Conservatorio Giuseppe Verdi", "Istituto Mario Negri",
                "Ospedale Sandro Pertini", "Policlinico Agostino Gemelli", "Teatro Carlo Felice",
                "Fondazione Giorgio Cini", "Premio Luigi Tenco", "Stadio Artemio Franchi",
                "Aeroporto Sandro Pertini", "Museo Leonardo da Vinci", "Ponte Vittorio Emanuele",
                "Scuola Gianni Rodari", "Biblioteca Luigi Einaudi", "Teatro Giuseppe Verdi",
                "Istituto Enrico Fermi", "Galleria Vittorio Emanuele", "Villa Borghese",
                "Villa Giulia", "Palazzo Vecchio", "Palazzo Pitti", "Ponte Vecchio",
                "Piazza San Marco", "Piazza del Duomo", "Porta Nuova", "Monte Bianco",
                "Gran Sasso", "Lago di Garda", "Valle d'Aosta", "Riviera Romagnola",
                "Costa Smeralda", "Isola d'Elba", "Stazione Termini", "Castel Sant'Angelo",
                "Università degli Studi di Napoli Federico II", "Policlinico Umberto I",
                "Ospedale Umberto I", "Liceo Classico Vittorio Emanuele II",
                "Corso Vittorio Emanuele II", "Teatro Carlo III", "Istituto Giovanni XXIII",
                "Ospedale Papa Giovanni XXIII", "Piazza Carlo Alberto", "Via Umberto I"]

# Short names of organisations, as news write them.
ACRONYMS = ["Coni", "Figc", "Uefa", "Fifa", "Cgil", "Cisl", "Uil", "Inps", "Inail", "Onu",
            "Nato", "Bce", "Fmi", "Ue", "Cnr", "Rai", "Asl", "Anas", "Enac", "Istat", "Consob",
            "Ivass", "Agcom", "Fao", "Unesco", "Unicef", "Ocse", "Opec", "Fbi", "Cia", "Nasa",
            "CONI", "FIGC", "UEFA", "CGIL", "INPS", "ONU", "NATO", "BCE", "FMI", "USA", "UE",
            "CNR", "RAI", "ASL", "FBI", "NASA", "OMS", "ANM", "CSM", "TAR", "ACI"]

# Roles that name an institution with a capital before the name.
INSTITUTION_ROLES = ["il segretario al Tesoro", "la segretaria al Tesoro", "il segretario di Stato",
                     "il ministro della Difesa", "la ministra dell'Interno",
                     "il ministro degli Affari Esteri", "il presidente del Senato",
                     "il presidente della Camera", "la vicepresidente della Commissione",
                     "il presidente del {ACR}", "la presidente dell'{ACR}",
                     "il segretario della {ACR}", "il direttore dell'{ACR}",
                     "il capo della Polizia", "il comandante dei Carabinieri",
                     "il direttore del Tg1", "il presidente della {INST}",
                     "la presidente della {INST}", "il capo del Pentagono", "il sindaco di {CITY}",
                     "la sindaca di {CITY}", "il prefetto di {CITY}",
                     "il procuratore capo di {CITY}", "l'arcivescovo di {CITY}",
                     "il governatore della {REGION}", "la presidente della Regione {REGION}",
                     "il rettore dell'Università di {CITY}", "il presidente del {CLUB}",
                     "l'allenatore del {CLUB}", "il direttore sportivo della {CLUB}",
                     "il numero uno della {CO}", "l'amministratore delegato di {CO}",
                     "il fondatore di {CO}", "il leader del {PARTY}", "la leader di {PARTY}",
                     "il capogruppo di {PARTY} alla Camera", "il direttore del {MEDIA}"]

REGIONS = ["Lombardia", "Campania", "Sicilia", "Toscana", "Puglia", "Liguria", "Sardegna",
           "Calabria", "Veneto", "Piemonte", "Emilia-Romagna", "Lazio", "Marche", "Abruzzo"]

# Where a person works or plays, written after the name: not part of it.
AFFILIATIONS = ["di {CO}", "della {CO}", "del {CLUB}", "della {CLUB}", "dell'{ACR}",
                "della {ACR}", "del {PARTY}", "di {PARTY}", "della {INST}", "dell'Università di {CITY}",
                "del Politecnico di {CITY}", "del {MEDIA}", "di {MEDIA}", "({PARTY})", "({CO})",
                "({ACR})", "dell'Atalanta", "dell'Inter", "dell'Udinese", "dell'Empoli",
                "dell'Ajax", "dell'Olympique Lione", "dell'Eni", "dell'Enel"]

# Words that open a line of a letter before a first name alone.
GREETINGS = ["Caro", "Cara", "Carissimo", "Carissima", "Gentilissimo", "Gentilissima",
             "Egregio", "Egregia", "Stimato", "Stimatissima", "Ciao", "Salve", "Buongiorno",
             "Buonasera", "Ehi", "Auguri", "Bentornato", "Bentornata", "Grazie", "Saluta",
             "Salutami", "Abbraccia", "Tua", "Tuo", "Vostra", "Vostro", "Baci", "Ma", "E",
             "Poi", "Anche", "Per", "Con", "Dite", "Chiedi", "Brava", "Bravo", "Povero", "Povera"]

# Roles before a name (lower case as prose writes them).
ROLES = ["il ministro dell'Economia", "la ministra del Lavoro", "il ministro degli Esteri",
         "il presidente della Regione", "la presidente del Consiglio", "il sindaco",
         "la sindaca", "l'assessore", "l'assessora", "il consigliere", "la consigliera",
         "il segretario del partito", "la segretaria", "il capogruppo", "il deputato",
         "la senatrice", "il senatore", "l'eurodeputato", "il portavoce", "la portavoce",
         "l'allenatore", "il tecnico", "il commissario tecnico", "l'attaccante",
         "il centrocampista", "il difensore", "il portiere", "la tennista", "il pilota",
         "il ciclista", "la velocista", "la campionessa", "il capitano", "il presidente del club",
         "l'amministratore delegato", "la direttrice generale", "il presidente", "la presidente",
         "il fondatore", "l'economista", "l'analista", "il governatore", "il rettore",
         "la rettrice", "il professore", "la professoressa", "il ricercatore", "la ricercatrice",
         "lo scrittore", "la scrittrice", "il regista", "l'attrice", "l'attore", "il cantante",
         "la cantante", "il giornalista", "la giornalista", "il fotografo", "lo chef",
         "l'architetto", "il procuratore", "la procuratrice", "il pubblico ministero", "il pm",
         "il giudice", "la giudice", "l'avvocato", "l'avvocata", "il legale", "il difensore",
         "il medico", "la dottoressa", "il primario", "l'infermiere", "il commissario",
         "l'ispettore", "il maresciallo", "il comandante", "il prefetto", "il questore",
         "il vescovo", "don", "il parroco", "il sindacalista", "la segretaria generale",
         "il cardinale", "lo storico", "la filosofa", "il poeta", "la pianista", "il maestro",
         "il soprano", "il tenore", "il direttore d'orchestra", "il nuotatore", "la pallavolista",
         "il presidente francese", "il cancelliere tedesco", "il premier britannico",
         "il presidente americano", "la premier", "il leader dell'opposizione", "l'imprenditore",
         "l'imprenditrice", "il titolare", "la titolare", "il proprietario", "il gestore",
         "l'operaio", "la studentessa", "lo studente", "il pensionato", "la vedova",
         "il marito", "la moglie", "il figlio", "la figlia", "il fratello", "la sorella",
         "il nipote", "la madre", "il padre", "il vicino di casa", "l'amica", "il testimone",
         "la vittima", "l'imputato", "l'indagato", "la persona offesa", "il ricorrente",
         "la ricorrente", "il teste", "la teste", "il perito", "il consulente tecnico",
         "il curatore fallimentare", "il notaio", "il condomino", "la condomina",
         "l'amministratore", "il segretario", "la tesoriera", "il socio", "la socia",
         "lo sloveno", "il serbo", "lo spagnolo", "il francese", "la tedesca", "il brasiliano",
         "l'argentino", "il nigeriano", "la polacca", "il turco", "il rumeno", "l'olandese",
         "la statunitense", "l'inglese", "il senegalese", "l'indiano", "la vietnamita"]

REPORTING = ["ha dichiarato", "ha detto", "ha spiegato", "ha aggiunto", "ha commentato",
             "ha replicato", "ha sottolineato", "ha ricordato", "ha annunciato", "ha ammesso",
             "ha precisato", "ha assicurato", "ha osservato", "ha affermato", "ha raccontato",
             "ha scritto", "ha confermato", "ha avvertito", "ha ribadito", "ha concluso",
             "dice", "spiega", "aggiunge", "commenta", "racconta", "osserva", "conclude",
             "ricorda", "sottolinea", "afferma", "ammette", "disse", "rispose", "chiese",
             "mormorò", "esclamò", "sussurrò", "gridò", "riferisce", "dichiara"]

QUOTES = ["Non ci fermeremo", "È una giornata storica", "Abbiamo fatto il possibile",
          "Serve più coraggio", "Non è il momento delle polemiche", "La squadra ha dato tutto",
          "Siamo pronti a discutere", "I numeri parlano chiaro", "Non mi aspettavo questo risultato",
          "Ringrazio tutti quelli che ci hanno creduto", "Andremo fino in fondo",
          "È stata una scelta difficile", "Il paese ha bisogno di stabilità",
          "Non ho mai pensato di lasciare", "Adesso bisogna lavorare", "La verità verrà fuori",
          "Non ho nulla da nascondere", "Ci vediamo in tribunale", "Lo rifarei domani",
          "Era un uomo buono", "Nessuno se lo aspettava", "Dobbiamo proteggere i più deboli",
          "È un risultato che premia il lavoro di anni", "Aspettiamo di leggere le carte",
          "Il governo deve ascoltare", "Non abbiamo paura", "La strada è ancora lunga",
          "Questo premio è di tutti", "Sono stanco ma felice", "Torneremo più forti",
          "Vieni subito", "Dove sei stato", "Non lo so", "Chi c'è alla porta", "Lasciami stare",
          "Ti aspetto domani", "Non tornerà più", "Sei in ritardo", "Ho fame", "Andiamo via",
          "La Juventus resta la favorita", "L'Europa deve fare di più", "Roma non si tocca",
          "Milano corre più veloce del resto del paese", "Gli Stati Uniti restano un alleato",
          "La Banca d'Italia ha ragione", "Il Napoli merita lo scudetto"]

SURNAME_PARTICLES = ["De", "Di", "Del", "Della", "Dalla", "Lo", "La", "Dal", "Degli", "D'",
                     "Dell'", "Dall'", "De'"]

# Given names and surnames of languages faker does not cover in Latin script,
# as Italian texts write them.
EXTRA_FOREIGN = {
    "arabo": (["Ahmed", "Mohamed", "Mohammed", "Youssef", "Omar", "Karim", "Hassan", "Ali",
               "Khaled", "Samir", "Rachid", "Mustafa", "Ibrahim", "Fatima", "Aisha", "Leila",
               "Amina", "Nadia", "Samira", "Yasmine", "Salma", "Khadija", "Abdel", "Tarek",
               "Walid", "Nabil", "Hamza", "Bilal", "Zainab", "Mariam"],
              ["El Amrani", "Benali", "Mansour", "Haddad", "Khalil", "Nasser", "Saleh",
               "Bouzid", "Hamdi", "Mahmoud", "Abdallah", "Youssef", "Rahman", "Chaouki",
               "Belkacem", "Ziani", "Ouali", "Hakimi", "Benkirane", "Tahiri", "El Idrissi",
               "Ben Salem", "Farouk", "Aziz", "Hussein", "Karimi", "Sabri", "Mekki"]),
    "est asiatico": (["Wei", "Li", "Jing", "Hui", "Ming", "Xiao", "Yuki", "Haruto", "Kenji",
                      "Aiko", "Hiroshi", "Min-jun", "Ji-woo", "Seo-yeon", "Hyun", "Jun",
                      "Mei", "Lin", "Chen", "Takeshi"],
                     ["Zhang", "Wang", "Liu", "Chen", "Yang", "Huang", "Zhao", "Wu", "Zhou",
                      "Xu", "Sun", "Tanaka", "Suzuki", "Takahashi", "Watanabe", "Yamamoto",
                      "Kim", "Park", "Lee", "Choi", "Jung", "Nguyen", "Tran", "Le", "Pham"]),
    "slavo": (["Aleksandr", "Dmitrij", "Sergej", "Ivan", "Nikolaj", "Olga", "Natalja",
               "Tatiana", "Irina", "Svetlana", "Volodymyr", "Oleksandr", "Yulia", "Andrij",
               "Mykola", "Anastasija", "Vladimir", "Mikhail", "Pavel", "Ekaterina"],
              ["Ivanov", "Petrov", "Smirnov", "Volkov", "Kuznetsov", "Popov", "Sokolov",
               "Lebedev", "Kozlov", "Novikov", "Morozov", "Shevchenko", "Kovalenko",
               "Bondarenko", "Tkachenko", "Melnyk", "Kravchenko", "Oliynyk", "Ivanova",
               "Petrova", "Volkova", "Sokolova"]),
}

MONTHS = ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
          "settembre", "ottobre", "novembre", "dicembre"]
WEEKDAYS = ["lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato", "domenica"]

# ----------------------------------------------------------------- templates
#
# Slots: {P} full name of the current person (the first one introduces it),
# {S} its surname, {F} its first name, {I} its initial and surname, {Q} a
# quotation, {V} a reporting verb, {R} a role, {CLUB} {CLUB2} {INST} {PARTY}
# {CO} {MEDIA} {EV} {CITY} {FCITY} {COUNTRY} {COUNTRY2} {PLACE} {TOWN}
# entities, {D} a date, {N} a number, {WD} a weekday, {W} a capitalised
# common word. {NEXT} makes the next person current, so that {P} then
# introduces a second person.

INTRO = {
    "news": [
        "{R} {P} {V} che la proposta arriva troppo tardi.",
        "Secondo {P}, {R}, i dati confermano la crescita.",
        "Secondo {P} la situazione resta critica a {CITY}.",
        "«{Q}», {V} {P} al termine dell'incontro.",
        "«{Q}», {V} {R} {P}.",
        "\"{Q}\", {V} {P} ai giornalisti.",
        "“{Q}”, {V} {P} a {MEDIA}.",
        "{V} {P} in un'intervista a {MEDIA}: «{Q}».",
        "Ha dichiarato {P} che il governo non cambierà linea.",
        "Lo ha detto {P}, {R}, parlando a {CITY}.",
        "Lo ha annunciato {R} {P} durante una conferenza stampa a {CITY}.",
        "{P} ha incontrato ieri a {FCITY} {R} {NEXT}{P}.",
        "{P}, {N} anni, è stato arrestato dai carabinieri di {TOWN}.",
        "{P}, {N} anni, residente a {TOWN}, è rimasta ferita nell'incidente.",
        "{P} ha vinto la tappa davanti a {NEXT}{P}.",
        "Doppietta di {P} e gol di {NEXT}{P}: il {CLUB} batte il {CLUB2}.",
        "In gol per il {CLUB} {P} al {N}' del secondo tempo.",
        "A decidere la partita è stato {P}, entrato dalla panchina.",
        "Il {CLUB} ha ingaggiato {P} dal {CLUB2}.",
        "{P} ({PARTY}) ha presentato un'interrogazione al ministro.",
        "Per {P}, {R}, la manovra non basta.",
        "Anche {P} ha criticato la decisione della {INST}.",
        "Tra i presenti c'erano {P} e {NEXT}{P}.",
        "È morto a {N} anni {P}, {R} per oltre trent'anni.",
        "A {CITY} è stato premiato {P} per il suo lavoro con i giovani.",
        "Il premio è andato a {P}, autore di un romanzo ambientato a {TOWN}.",
        "La {INST} ha nominato {P} alla guida del nuovo dipartimento.",
        "{R} {P} è atterrato a {FCITY} per una visita di due giorni.",
        "A {FCITY} {R} {P} ha ricevuto {NEXT}{R} {P}.",
        "{P} e {NEXT}{P} si sfideranno domenica in finale.",
        "Con {P} alla guida, la {CO} ha chiuso l'anno in utile.",
        "Dalla {INST} fanno sapere che {R} {P} illustrerà il piano la prossima settimana.",
        "La denuncia è partita da {P}, {R}, che aveva notato gli ammanchi.",
        "{P}: «{Q}».",
        "{Q}. Parola di {P}.",
        "Oggi {P} compie cento anni.",
        "Intervistato da {MEDIA}, {P} ha parlato del futuro del {CLUB}.",
        "{R} {P} {AFF} ha parlato di una giornata positiva.",
        "L'analista {P} {AFF} prevede un rialzo dei tassi.",
        "Il centrocampista {P} {AFF} è stato convocato in Nazionale.",
        "A {FCITY} {R} {P} {AFF} ha incontrato i vertici della {ACR}.",
        "{P} {AFF} {V} che l'accordo è vicino.",
        "Secondo {P} {AFF}, la crisi durerà ancora un anno.",
        "Tra gli indagati c'è anche {P} {AFF}.",
        "La {ACR} ha scelto {P} come nuovo presidente.",
        "{P}, presidente della {ACR}, {V}: «{Q}».",
        "Secondo il perito {P} l'edificio non è sicuro.",
        "Ha visto {P} l'altro ieri davanti alla stazione.",
        "Il sindaco {P} nell'ultima seduta ha difeso il bilancio.",
        "L'ha confermato {P} all'uscita dal tribunale.",
        "{R} {P} un'ora dopo ha lasciato l'aula.",
        "Secondo {P} l'accordo è ormai vicino.",
        "Per {P} l'anno è stato difficile.",
    ],
    "narrative": [
        "{F} aprì la finestra e guardò il cortile.",
        "{P} entrò nella stanza senza bussare.",
        "Quando {P} arrivò alla stazione, il treno era già partito.",
        "«{Q}», disse {F} senza alzare gli occhi.",
        "«{Q}», {V} {P}.",
        "“{Q}”, {V} {F}.",
        "\"{Q}\", disse {P} sottovoce.",
        "{F} non rispose e si voltò verso il mare.",
        "Mia nonna {P} viveva in una casa vicino alla chiesa.",
        "Mio zio {F} lavorava in fabbrica a {TOWN}.",
        "Il commissario {P} osservò a lungo il corpo.",
        "Al paese tutti conoscevano {P}, il fornaio.",
        "Un giorno arrivò un forestiero, un certo {P}.",
        "{F} e {NEXT}{F} si erano conosciuti a {CITY} durante la guerra.",
        "Sul biglietto c'era scritto soltanto: {P}.",
        "Era una lettera di {P}, spedita da {FCITY}.",
        "Quella sera {F} rimase sveglio fino all'alba.",
        "Tutti aspettavano {P}, ma lui non venne.",
        "La vecchia {P} sedeva sulla porta a sgranare i piselli.",
        "Accanto a lui una ragazza leggeva un libro di {P}.",
        "Si chiamava {P} e veniva da {TOWN}.",
    ],
    "letter": [
        "Cara {F},",
        "Caro {F},",
        "Carissima {F},",
        "Gentile {P},",
        "Gentile dottoressa {P},",
        "Egregio avvocato {S},",
        "Buongiorno {F},",
        "Ciao {F}, come stai?",
        "Spettabile {O}, alla cortese attenzione di {P}.",
        "Ti scrivo da {FCITY}, dove mi ha accolto {P}.",
        "Ieri ho conosciuto {P}, un collega del dipartimento.",
        "Ne ho parlato anche con {P} dell'ufficio tecnico.",
        "Come d'accordo, giro il preventivo a {P} per la firma.",
        "Il mio assistito, signor {P}, non accetta la proposta.",
        "Vorrei ringraziare l'infermiere {P} del reparto di {W}.",
        "{G} {F},",
        "{G} {F}, ti scrivo da {CITY}.",
        "{G} {F} e i bambini.",
    ],
    "minutes": [
        "Sono presenti i signori {P}, {NEXT}{P} e {NEXT}{P}.",
        "Presenti: {P}, {NEXT}{P}, {NEXT}{P}.",
        "Assenti giustificati: {P} e {NEXT}{P}.",
        "Assume la presidenza {P}, funge da segretario {NEXT}{P}.",
        "Prende la parola {R} {P}, che illustra il bilancio.",
        "Interviene {P}, del gruppo {PARTY}, che annuncia il voto contrario.",
        "Il consigliere {P} chiede chiarimenti sulle spese.",
        "L'assemblea nomina amministratore il ragionier {P}.",
        "Il presidente {P} apre la seduta alle ore {N}.",
        "Partecipa in collegamento il dottor {P}.",
        "Il consiglio delibera di conferire a {P} i poteri di firma.",
    ],
    "court": [
        "Il Tribunale di {CITY}, in persona del giudice {P}, ha pronunciato la seguente sentenza.",
        "Nella causa promossa da {P}, rappresentato dall'avvocato {NEXT}{P}, contro {O}.",
        "Il teste {P} ha dichiarato di aver visto l'imputato uscire dal negozio.",
        "La teste {P}, sentita all'udienza del {D}, ha confermato la denuncia.",
        "La persona offesa, {P}, si è costituita parte civile.",
        "L'imputato {P} ha proposto appello contro la sentenza.",
        "La Corte, composta dai magistrati {P}, presidente, {NEXT}{P} e {NEXT}{P}.",
        "Davanti a me, {P}, notaio in {CITY}, sono comparsi i signori {NEXT}{P} e {NEXT}{P}.",
        "Il pubblico ministero {P} ha chiesto la condanna a tre anni.",
        "Sul ricorso proposto da {P} contro il {INST}.",
        "Il consulente tecnico d'ufficio, ingegner {P}, ha depositato la perizia.",
        "Il presidente {P}",
        "L'estensore {P}",
        "Difeso di fiducia dall'avv. {P} del foro di {CITY}.",
    ],
}

FOLLOW = {
    "news": [
        "{S} ha poi criticato la lentezza della {INST}.",
        "«{Q}», {V} {S}.",
        "«{Q}», ha aggiunto {S} in serata.",
        "Secondo {S}, la responsabilità è del {PARTY}.",
        "{S} {V} di non aver mai ricevuto la lettera.",
        "Per {S} si tratta di un passo avanti.",
        "La replica di {S} non si è fatta attendere.",
        "In serata {S} ha lasciato {CITY} diretto a {FCITY}.",
        "Il legale di {S} ha annunciato ricorso.",
        "{S} è accusato di aver sottratto oltre {N} euro.",
        "I carabinieri hanno perquisito l'abitazione di {S}.",
        "Anche {P} ha voluto ringraziare i tifosi del {CLUB}.",
        "{P} ha lasciato la conferenza stampa senza rispondere alle domande.",
        "Interpellato da {MEDIA}, {S} non ha voluto commentare.",
        "{S}, che guida la {CO} dal {N}, ha confermato gli obiettivi.",
        "Con questa vittoria {S} sale al secondo posto della classifica.",
        "La maglia rosa resta sulle spalle di {S}.",
        "Gli ha risposto {P}: «{Q}».",
        "Alla cerimonia era presente anche {P}.",
        "Sulla stessa linea {R} {P}.",
        "{S} {AFF} ha lasciato la riunione in anticipo.",
        "Il contratto di {S} con il {CLUB} scade a giugno.",
        "Secondo {S} l'inchiesta è chiusa.",
        "{S} l'ha definita una giornata storica.",
        "{S} all'arrivo non ha parlato con i giornalisti.",
    ],
    "narrative": [
        "{F} sorrise.",
        "{S} si avvicinò alla finestra.",
        "«{Q}», disse {F}.",
        "«{Q}», rispose {S} dopo un lungo silenzio.",
        "Ma {F} non ci credeva.",
        "{F} tornò a casa tardi quella sera.",
        "Anni dopo, {P} raccontava che tutto era cominciato così.",
        "{S} annotò tutto sul suo taccuino.",
        "Dentro c'era una fotografia di {F}.",
        "Nessuno sapeva dove fosse finito {F}.",
        "Il giorno dopo {F} partì per {CITY}.",
    ],
    "letter": [
        "Salutami tanto {F} e i ragazzi.",
        "Saluta {F} da parte mia.",
        "Un abbraccio forte,",
        "Con affetto, {F}",
        "Tua {F}",
        "Tuo {F}",
        "Cordiali saluti, {P}",
        "Distinti saluti,",
        "{P}",
        "Avv. {P}",
        "Dott. {P}",
        "Grazie e buon lavoro, {F}",
        "Ti abbraccio, {F}",
        "{G} {F} da parte mia.",
        "{G} {F}, quando vieni a trovarci?",
        "{G} {F}",
        "{F} ha cominciato la scuola e racconta tutto alla maestra.",
        "La signora {S} mi prepara la colazione ogni mattina.",
    ],
    "minutes": [
        "Il signor {S} chiede di mettere a verbale la propria contrarietà.",
        "La signora {S} propone di rinviare la decisione.",
        "{S} riferisce sull'esito della raccolta fondi.",
        "Il consigliere {S} annuncia il voto favorevole del gruppo.",
        "Il presidente {S} dichiara chiusa la seduta.",
        "L'amministratore {S} illustra il rendiconto.",
        "Risponde {P}, assessore al bilancio.",
        "{S} presenta i risultati del semestre.",
    ],
    "court": [
        "Il giudice ritiene attendibile la deposizione di {S}.",
        "La Corte osserva che le dichiarazioni della {S} sono coerenti.",
        "Condanna {S} al pagamento delle spese processuali.",
        "{S} ha reso dichiarazioni spontanee.",
        "Il teste {S} ha invece riferito circostanze diverse.",
        "La difesa di {S} lamenta la mancata concessione delle attenuanti.",
        "Il signor {S} vende alla sorella la quota dell'immobile.",
        "Ordina il riesame della posizione di {S}.",
        "{I} ha firmato il verbale di consegna.",
        "Il perito {P} l'ha visitato il giorno successivo.",
        "Secondo il consulente {P} l'immobile presenta gravi difetti.",
        "La teste {P} all'udienza ha confermato la denuncia.",
    ],
}

NEUTRAL = [
    "Il {CLUB} ha battuto il {CLUB2} per {N} a 1.",
    "Il {CLUB} e il {CLUB2} si sfidano sabato in {EV}.",
    "La {CLUB} ha pareggiato in casa contro il {CLUB2}.",
    "In {EV} il {CLUB} resta in testa alla classifica.",
    "{CLUB} e {CLUB2} hanno chiuso la trattativa.",
    "La {INST} ha annunciato nuove misure per le imprese.",
    "Dalla {INST} nessun commento ufficiale.",
    "{INST} ha chiuso in rialzo dopo i dati sull'inflazione.",
    "A {INST} si è svolto un vertice sulla sicurezza.",
    "Secondo la {INST}, la crescita rallenterà nel secondo semestre.",
    "Secondo {INST} il debito resta troppo alto.",
    "Il {PARTY} ha chiesto un confronto in Parlamento.",
    "{PARTY} e {PARTY2} hanno annunciato il loro sostegno.",
    "Il {PARTY} prende tempo, mentre {PARTY2} vota contro.",
    "La {CO} ha chiuso il trimestre con un utile superiore alle attese.",
    "Le azioni di {CO} hanno perso il {N} per cento.",
    "Gli {COUNTRY} e il {COUNTRY2} hanno firmato un accordo commerciale.",
    "Il {COUNTRY} ha richiamato il proprio ambasciatore.",
    "In {COUNTRY} si vota domenica per le elezioni politiche.",
    "Dal {COUNTRY} arrivano segnali di apertura.",
    "A {FCITY} migliaia di persone sono scese in piazza.",
    "Da {FCITY} il ministero ha promesso una risposta.",
    "Lo ha riferito {MEDIA} citando fonti del governo.",
    "Secondo {MEDIA}, l'accordo è vicino.",
    "La notizia è stata riportata dal {MEDIA}.",
    "Il {EV} si terrà dal {N} al {N} {M}.",
    "Al {PLACE} i lavori dureranno fino a {M}.",
    "All'{PLACE} i voli sono ripresi nel pomeriggio.",
    "Il {PLACE} resterà chiuso per lavori.",
    "La cerimonia si è svolta al {PLACE}, davanti a seicento invitati.",
    "Laurea in {W} presso {PLACE}, con lode.",
    "Dal {N} lavoro come ricercatore presso {PLACE}.",
    "{CITY}, {D}",
    "A {CITY} il traffico è rimasto bloccato per ore.",
    "Nel pomeriggio la {INST} ha sequestrato due capannoni a {TOWN}.",
    "I vigili del fuoco di {CITY} hanno lavorato tutta la notte.",
    "Non ci sono feriti, ma i danni ammontano a {N} mila euro.",
    "La prossima udienza è fissata per il {D}.",
    "Il processo riprenderà {WD} davanti alla Corte d'Assise di {CITY}.",
    "L'assemblea approva all'unanimità il bilancio dell'esercizio.",
    "Non essendovi altro da deliberare, la seduta è tolta alle ore {N}.",
    "Per questi motivi il Tribunale respinge il ricorso.",
    "Così deciso in {CITY} nella camera di consiglio del {D}.",
    "La seduta si è aperta con un minuto di silenzio.",
    "Il treno per {TOWN} era in ritardo, come sempre d'inverno.",
    "Quella notte pioveva su {CITY}.",
    "Ti scrivo da {FCITY}, dove sono arrivata {WD}.",
    "Qui tutto bene, fa caldo e il mare è bellissimo.",
    "Resto in attesa di un cortese riscontro.",
    "{W} {W2}: {Q}",
    "{UPPER}",
    "{UPPER}: «{Q}»",
    "«{Q}».",
    "«{Q}», si legge nella nota della {INST}.",
    "Il {CLUB} vince il derby: {N} a 0 al {PLACE}.",
    "Il Real Madrid ha vinto la Champions League.",
    "La Casa Bianca ha annunciato nuovi dazi sulle importazioni.",
    "Wall Street ha aperto in calo.",
    "Gli Stati Uniti restano il primo partner commerciale.",
    "Il Manchester United ha esonerato l'allenatore.",
    "La {ACR} e la {ACR} hanno firmato un protocollo d'intesa.",
    "Il presidente della {ACR} ha convocato il consiglio federale.",
    "Secondo la {ACR} la disoccupazione è in calo.",
    "Il segretario al Tesoro ha incontrato il ministro degli Esteri.",
    "La Guardia Costiera ha soccorso un gommone al largo di {CITY}.",
    "Il Politecnico di {CITY} ha inaugurato un nuovo laboratorio.",
]

REGISTERS = ["news", "news", "news", "narrative", "letter", "minutes", "court"]


# -------------------------------------------------------------------- inputs

def italian_countries():
    """Country names in Italian from the iso-codes package (LGPL-2.1+): the
    short and common names, not the official ones."""
    with open("/usr/share/iso-codes/json/iso_3166-1.json", encoding="utf-8") as f:
        english = [c.get("common_name", c["name"]) for c in json.load(f)["3166-1"]]
    with open("/usr/share/locale/it/LC_MESSAGES/iso_3166-1.mo", "rb") as f:
        catalog = gettext.GNUTranslations(f)._catalog
    names = set()
    for msgid in english:
        msgstr = catalog.get(msgid)
        if not msgstr:
            continue
        name = msgstr.split(",")[0].split("(")[0].strip()
        if name and name[0].isupper() and len(name.split()) <= 3:
            names.add(name)
    return sorted(names)


ACCENTED = {"a": "à", "e": "è", "i": "ì", "o": "ò", "u": "ù"}


def fortune_sentences():
    """Sentences of fortunes-it (public domain) with no capitalised word after
    their first: real Italian prose without persons. The old habit of writing
    an accent as an apostrophe (perche', e') is turned into the accented
    letter."""
    sentences = set()
    for path in sorted(glob.glob("/usr/share/games/fortunes/it/*")):
        name = os.path.basename(path)
        if "." in name or name == "banner":
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            entries = f.read().split("\n%\n")
        for entry in entries:
            body = " ".join(l.strip() for l in entry.split("\n")
                            if l.strip() and not l.strip().startswith("--"))
            body = re.sub(r"(?<!\bp)([aeiou])'(?=[\s.,;:!?]|$)", lambda m: ACCENTED[m.group(1)],
                          body)
            body = re.sub(r"\bE'", "È", body)
            for s in re.split(r"(?<=[.!?])\s+", body):
                s = s.strip()
                words = s.split()
                if not 6 <= len(words) <= 30 or "\ufffd" in s or "'" in s[:1]:
                    continue
                if not s[0].isupper() or not re.fullmatch(r"[\w\s.,;:!?'«»\"-]+", s):
                    continue
                if any(w[0].isupper() for w in words[1:] if w[0].isalpha()):
                    continue
                sentences.add(s)
    return sorted(sentences)


# ----------------------------------------------------------------- generator

class Person:
    def __init__(self, first, last, second=None, upper=False):
        self.first, self.last, self.second, self.upper = first, last, second, upper

    def full(self):
        parts = [self.first] + ([self.second] if self.second else []) + [self.last]
        name = " ".join(parts).replace("' ", "'").replace("’ ", "’")
        return name.upper() if self.upper else name


class ProseGenerator:
    def __init__(self, rng, it_first, it_last, foreign, towns, countries, words):
        self.rng = rng
        self.it_first, self.it_last = it_first, it_last
        self.foreign = foreign  # list of (first names, surnames)
        self.towns, self.countries, self.words = towns, countries, words

    def pick(self, xs):
        return self.rng.choice(xs)

    def italian_surname(self):
        r = self.rng.random()
        last = self.pick(self.it_last)
        if r < 0.08:
            particle = self.pick(SURNAME_PARTICLES)
            apostrophe = self.rng.random() < 0.3
            if particle.endswith("'") and last[0] in "AEIOU":
                return particle.replace("'", "’" if apostrophe else "'") + last
            if particle.endswith("'"):
                particle = "De"
            return particle + " " + last
        if r < 0.10:
            return last + "-" + self.pick(self.it_last)
        return last

    def person(self):
        r = self.rng.random()
        if r < 0.62:
            first, last = self.pick(self.it_first), self.italian_surname()
        else:
            firsts, lasts = self.pick(self.foreign)
            first, last = self.pick(firsts), self.pick(lasts)
        second = None
        if self.rng.random() < 0.08:
            second = self.pick(self.it_first if r < 0.62 else firsts)
        if self.rng.random() < 0.03 and r < 0.62:
            second = self.pick(["da", "de", "di"])  # Lula da Silva, Leonardo da Vinci
            last = last.split()[-1]
        return Person(first, last, second, upper=self.rng.random() < 0.02)

    def cap_word(self):
        w = self.pick(self.words)
        return w[0].upper() + w[1:]

    def date(self):
        d, m, y = self.rng.randint(1, 28), self.rng.randint(1, 12), self.rng.randint(1990, 2025)
        return f"{d} {MONTHS[m - 1]} {y}" if self.rng.random() < 0.6 else f"{d:02d}/{m:02d}/{y}"

    def upper_heading(self, person):
        if person is not None and self.rng.random() < 0.5:
            return "[[" + person.last.upper() + "]]"
        return self.pick(CLUBS + INSTITUTIONS + PARTIES).upper()

    def fill(self, template, state, line_start=True):
        """Fills the slots; state holds the persons met so far and the current
        one. A line begins with a capital; a filled slot keeps its case."""
        out = []
        i = 0
        while i < len(template):
            if template.startswith("{NEXT}", i):
                state["current"] = None
                i += len("{NEXT}")
                continue
            if template[i] == "{":
                j = template.index("}", i)
                out.append(self.slot(template[i + 1:j], state))
                i = j + 1
            else:
                out.append(template[i])
                i += 1
        line = "".join(out)
        return line[0].upper() + line[1:] if line_start and line[:1].islower() else line

    def current(self, state):
        if state["current"] is None:
            state["current"] = self.person()
            state["persons"].append(state["current"])
        return state["current"]

    def slot(self, name, state):
        rng = self.rng
        if name == "P":
            return "[[" + self.current(state).full() + "]]"
        if name == "S":
            return "[[" + self.current(state).last + "]]"
        if name == "F":
            return "[[" + self.current(state).first + "]]"
        if name == "I":
            p = self.current(state)
            return "[[" + p.first[0] + ". " + p.last + "]]"
        if name == "Q":
            return self.pick(QUOTES)
        if name == "V":
            return self.pick(REPORTING)
        if name == "R":
            if rng.random() < 0.3:
                return self.fill(self.pick(INSTITUTION_ROLES), state, line_start=False)
            return self.pick(ROLES)
        if name == "ACR":
            return self.pick(ACRONYMS)
        if name == "REGION":
            return self.pick(REGIONS)
        if name == "AFF":
            return self.fill(self.pick(AFFILIATIONS), state, line_start=False)
        if name == "G":
            return self.pick(GREETINGS)
        if name in ("CLUB", "CLUB2"):
            return self.pick(CLUBS)
        if name == "INST":
            return self.pick(INSTITUTIONS)
        if name in ("PARTY", "PARTY2"):
            return self.pick(PARTIES)
        if name == "CO":
            return self.pick(COMPANIES)
        if name == "O":
            return self.pick(COMPANIES + INSTITUTIONS)
        if name == "MEDIA":
            return self.pick(MEDIA)
        if name == "EV":
            return self.pick(EVENTS)
        if name == "CITY":
            return self.pick(CITIES)
        if name == "FCITY":
            return self.pick(FOREIGN_CITIES)
        if name in ("COUNTRY", "COUNTRY2"):
            return self.pick(self.countries)
        if name == "PLACE":
            return self.pick(NAMED_PLACES)
        if name == "TOWN":
            return self.pick(self.towns)
        if name == "D":
            return self.date()
        if name == "N":
            return str(rng.randint(2, 99))
        if name == "M":
            return self.pick(MONTHS)
        if name == "WD":
            return self.pick(WEEKDAYS)
        if name in ("W", "W2"):
            return self.cap_word()
        if name == "UPPER":
            persons = state["persons"]
            return self.upper_heading(persons[-1] if persons else None)
        raise KeyError(name)

    def text(self):
        """One text: a few lines of one register."""
        rng = self.rng
        register = self.pick(REGISTERS)
        state = {"current": None, "persons": []}
        lines = []
        for k in range(rng.randint(1, 6)):
            r = rng.random()
            if k == 0 or r < 0.25:
                state["current"] = None
                template = self.pick(INTRO[register])
            elif r < 0.65 and state["persons"]:
                state["current"] = self.pick(state["persons"])
                template = self.pick(FOLLOW[register])
            else:
                template = self.pick(NEUTRAL)
            lines.append(self.fill(template, state))
        return lines


def split_half(xs, rng):
    """The distinct entries shuffled and cut 85/15 into training and held-out."""
    xs = sorted(set(xs))
    rng.shuffle(xs)
    cut = len(xs) * 85 // 100
    return xs[:cut], xs[cut:]


def write_prose(rng, names, first_parts, last_parts, towns, words, outdir, counts):
    """Writes OUTDIR/train_prosa.txt and heldout_prosa.txt: texts separated by
    a blank line, with names (Italian and foreign) from disjoint halves and
    fortunes-it sentences split the same way."""
    foreign_parts = ([], [])
    for locale in sorted(names["foreign"]) + sorted(EXTRA_FOREIGN):
        source = names["foreign"].get(locale) or dict(zip(("first", "last"), EXTRA_FOREIGN[locale]))
        f_train, f_held = split_half(source["first"], rng)
        l_train, l_held = split_half(source["last"], rng)
        foreign_parts[0].append((f_train, l_train))
        foreign_parts[1].append((f_held, l_held))
    countries = italian_countries()
    fortunes = fortune_sentences()
    rng.shuffle(fortunes)
    cut = len(fortunes) * 85 // 100
    fortune_parts = (fortunes[:cut], fortunes[cut:])
    for part, filename in enumerate(("train_prosa.txt", "heldout_prosa.txt")):
        gen = ProseGenerator(rng, first_parts[part], last_parts[part], foreign_parts[part],
                             towns, countries, words)
        plain = list(fortune_parts[part])
        with open(f"{outdir}/{filename}", "w", encoding="utf-8") as out:
            for _ in range(counts[part]):
                if plain and rng.random() < 0.1:
                    out.write(plain.pop() + "\n\n")
                    continue
                out.write("\n".join(gen.text()) + "\n\n")
