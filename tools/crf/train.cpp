// crf_train: trains the built-in CRF person model and measures it.
//
//   crf_train train CORPUS OUT.json [--min-count N] [--l2 X] [--threads N] [--iterations N]
//   crf_train eval MODEL.json CORPUS...   (CRF_EVAL_VERBOSE=1 lists the misses and the
//   wrong findings, =2 also every token's label and probability)
//
// A corpus has one line of text per line, each person written [[like this]].
// Training reads the product's own tokens and features of every line; eval
// runs the product's CRF stage under the given model, and the engine's whole
// analysis with that stage, and prints precision and recall of the person
// spans for each. In a corpus a blank line ends a text.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "detect/crf.h"
#include "detect/pipeline.h"
#include "engine/analysis.h"
#include "engine/profile.h"
#include "tools/crf/crf_training.h"

namespace {

using namespace corvane;

// The lines of a corpus grouped into texts: a blank line ends a text, so
// the lines of one text are analysed together.
bool read_texts(const std::string& path, std::vector<std::vector<crftrain::LabelledLine>>& texts) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "impossibile aprire %s\n", path.c_str());
    return false;
  }
  std::string raw;
  std::size_t number = 0;
  bool open = false;
  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty()) {
      open = false;
      continue;
    }
    if (raw[0] == '#') continue;
    auto line = crftrain::parse_marked_line(raw);
    if (!line || !base::is_valid_utf8(line->text)) {
      std::fprintf(stderr, "%s:%zu: riga non valida\n", path.c_str(), number);
      return false;
    }
    if (!open) texts.emplace_back();
    open = true;
    texts.back().push_back(std::move(*line));
  }
  return true;
}

// Every line of a corpus, whatever text it belongs to.
bool read_corpus(const std::string& path, std::vector<crftrain::LabelledLine>& lines) {
  std::vector<std::vector<crftrain::LabelledLine>> texts;
  if (!read_texts(path, texts)) return false;
  for (auto& text : texts) {
    for (auto& line : text) lines.push_back(std::move(line));
  }
  return true;
}

std::vector<std::string_view> texts_of(const std::vector<detect::CrfToken>& tokens) {
  std::vector<std::string_view> texts;
  for (const auto& t : tokens) texts.push_back(t.text);
  return texts;
}

int train(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string corpus = argv[2], out_path = argv[3];
  crftrain::BuildOptions build{.min_count = 5, .l2 = 1.0};
  crftrain::LbfgsOptions lbfgs{.memory = 8, .max_iterations = 300, .tolerance = 1e-7, .verbose = true};
  unsigned threads = 4;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--min-count") build.min_count = std::stoul(argv[i + 1]);
    else if (opt == "--l2") build.l2 = std::stod(argv[i + 1]);
    else if (opt == "--threads") threads = static_cast<unsigned>(std::stoul(argv[i + 1]));
    else if (opt == "--iterations") lbfgs.max_iterations = std::stoul(argv[i + 1]);
    else return 2;
  }
  std::vector<crftrain::LabelledLine> lines;
  if (!read_corpus(corpus, lines)) return 1;
  crftrain::ProblemBuilder builder;
  for (const auto& line : lines) {
    const auto tokens = detect::crf_tokenize(line.text);
    if (tokens.empty()) continue;
    const auto texts = texts_of(tokens);
    builder.add(detect::crf_token_features(texts), crftrain::gold_labels(tokens, line));
  }
  crftrain::Problem problem = std::move(builder).build(crftrain::builtin_fixed_weights(), build);
  std::fprintf(stderr, "%zu righe, %zu caratteristiche, %zu pesi liberi\n", problem.sequences.size(),
               problem.feature_names.size(), problem.param_count);
  std::vector<double> theta(problem.param_count, 0.0);
  theta = crftrain::lbfgs_minimise(
      [&](const std::vector<double>& x, std::vector<double>& g) {
        return crftrain::objective(problem, x, g, threads);
      },
      theta, lbfgs);
  std::ofstream out(out_path, std::ios::binary);
  out << crftrain::model_document(problem, theta);
  if (!out) {
    std::fprintf(stderr, "impossibile scrivere %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}

// Every token of every decoded line of `text` with its label and its
// probability of being in a name, for looking into a miss.
void print_decodings(const detect::CrfLabeller& model, std::string_view text) {
  std::size_t offset = 0;
  while (offset <= text.size()) {
    std::size_t nl = text.find('\n', offset);
    if (nl == std::string_view::npos) nl = text.size();
    const auto tokens = detect::crf_tokenize(text.substr(offset, nl - offset));
    const auto decoding = model.decode(texts_of(tokens));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::printf(" %.*s/%c%.2f", static_cast<int>(tokens[i].text.size()), tokens[i].text.data(),
                  "OBI"[decoding.labels[i]], decoding.probabilities[i]);
    }
    if (!tokens.empty()) std::printf("\n");
    offset = nl + 1;
  }
}

// Person spans found against those marked, exact byte spans, every finding
// and the accepted (0.9) and proposed ones apart; recall also over the marks
// of two or more words, the only ones the CRF stage can report.
struct Tally {
  std::size_t gold = 0, gold_multi = 0;
  std::size_t found[2] = {}, hit[2] = {}, hit_multi = 0;  // [0] proposed, [1] accepted

  void add(const crftrain::LabelledLine& whole, const std::vector<detect::Finding>& findings,
           bool verbose) {
    std::vector<bool> matched(whole.persons.size(), false);
    for (const auto& [s, e] : whole.persons) {
      ++gold;
      gold_multi += whole.text.substr(s, e - s).find(' ') != std::string::npos;
    }
    for (const auto& f : findings) {
      if (f.kind != detect::EntityKind::Persona) continue;
      const bool accepted = f.score >= 0.9f;
      ++found[accepted];
      bool match = false;
      for (std::size_t k = 0; k < whole.persons.size(); ++k) {
        if (f.start == whole.persons[k].first && f.end == whole.persons[k].second) {
          match = matched[k] = true;
        }
      }
      hit[accepted] += match;
      if (!match && verbose) {
        std::printf("  in piu' (%s %.2f): %s\n", std::string(source_name(f.source)).c_str(),
                    f.score, f.text.c_str());
      }
    }
    for (std::size_t k = 0; k < whole.persons.size(); ++k) {
      const auto [s, e] = whole.persons[k];
      const std::string name = whole.text.substr(s, e - s);
      if (matched[k]) hit_multi += name.find(' ') != std::string::npos;
      if (!matched[k] && verbose) std::printf("  mancato: %s\n", name.c_str());
    }
  }

  void print(const std::string& title) const {
    auto pct = [](std::size_t a, std::size_t b) { return b == 0 ? 0.0 : 100.0 * a / b; };
    const std::size_t all_found = found[0] + found[1], all_hit = hit[0] + hit[1];
    std::printf("%s: %zu persone (%zu di piu' parole)\n"
                "  tutte: %zu trovate, precisione %.1f%%, richiamo %.1f%% (piu' parole %.1f%%)\n"
                "  accettate (0.9): %zu, precisione %.1f%%, richiamo %.1f%%\n"
                "  proposte: %zu, precisione %.1f%%, richiamo %.1f%%\n",
                title.c_str(), gold, gold_multi, all_found, pct(all_hit, all_found),
                pct(all_hit, gold), pct(hit_multi, gold_multi), found[1], pct(hit[1], found[1]),
                pct(hit[1], gold), found[0], pct(hit[0], found[0]), pct(hit[0], gold));
  }
};

int eval(int argc, char** argv) {
  if (argc < 4) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto model = detect::parse_crf_model(document);
  if (!model) {
    std::fprintf(stderr, "modello non valido: %s\n", model.error().c_str());
    return 1;
  }
  // The built-in detector with its CRF stage under the given model.
  detect::Detector detector = detect::build_detector();
  detector.crf = std::make_shared<const detect::CrfLabeller>(
      std::make_shared<const detect::CrfModel>(std::move(*model)), detector.words);
  const char* level = std::getenv("CRF_EVAL_VERBOSE");
  const bool verbose = level != nullptr;
  for (int a = 3; a < argc; ++a) {
    std::vector<std::vector<crftrain::LabelledLine>> texts;
    if (!read_texts(argv[a], texts)) return 1;
    Tally stage, analysis;
    for (const auto& lines : texts) {
      crftrain::LabelledLine whole;
      for (const auto& line : lines) {
        if (!whole.text.empty()) whole.text += '\n';
        for (const auto& [s, e] : line.persons) {
          whole.persons.emplace_back(whole.text.size() + s, whole.text.size() + e);
        }
        whole.text += line.text;
      }
      if (verbose) std::printf("%s\n", whole.text.c_str());
      if (verbose && level[0] == '2') print_decodings(*detector.crf, whole.text);
      stage.add(whole, detect::detect_persons_crf(*detector.crf, whole.text), verbose);
      const auto analysed = engine::analyze(detector, whole.text,
                                            engine::classify_profile(whole.text).profile)
                                .value();
      analysis.add(whole, analysed, verbose);
    }
    stage.print(std::string(argv[a]) + ", fase CRF");
    analysis.print(std::string(argv[a]) + ", analisi intera");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  int rc = 2;
  if (cmd == "train") rc = train(argc, argv);
  else if (cmd == "eval") rc = eval(argc, argv);
  if (rc == 2) {
    std::fprintf(stderr,
                 "uso: crf_train train CORPUS OUT.json [--min-count N] [--l2 X] [--threads N] "
                 "[--iterations N]\n     crf_train eval MODELLO.json CORPUS...\n");
  }
  return rc;
}
