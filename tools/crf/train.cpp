// crf_train: trains the built-in CRF person model and measures it.
//
//   crf_train train CORPUS OUT.json [--min-count N] [--l2 X] [--threads N] [--iterations N]
//   crf_train eval MODEL.json CORPUS...
//
// A corpus has one line of text per line, each person written [[like this]].
// Training reads the product's own tokens and features of every line; eval
// runs the product's decoding and span checks under the given model and
// prints precision and recall of the person spans.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "detect/crf.h"
#include "tools/crf/crf_training.h"

namespace {

using namespace corvane;

bool read_corpus(const std::string& path, std::vector<crftrain::LabelledLine>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "impossibile aprire %s\n", path.c_str());
    return false;
  }
  std::string raw;
  std::size_t number = 0;
  while (std::getline(in, raw)) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty() || raw[0] == '#') continue;
    auto line = crftrain::parse_marked_line(raw);
    if (!line || !base::is_valid_utf8(line->text)) {
      std::fprintf(stderr, "%s:%zu: riga non valida\n", path.c_str(), number);
      return false;
    }
    lines.push_back(std::move(*line));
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

int eval(int argc, char** argv) {
  if (argc < 4) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto model = detect::parse_crf_model(document);
  if (!model) {
    std::fprintf(stderr, "modello non valido: %s\n", model.error().c_str());
    return 1;
  }
  for (int a = 3; a < argc; ++a) {
    std::vector<crftrain::LabelledLine> lines;
    if (!read_corpus(argv[a], lines)) return 1;
    std::size_t gold = 0, found = 0, hit = 0, accepted = 0, accepted_hit = 0;
    for (const auto& line : lines) {
      gold += line.persons.size();
      const auto tokens = detect::crf_tokenize(line.text);
      bool capitalised = false;
      for (const auto& t : tokens) {
        if (base::is_uppercase(base::decode_utf8(t.text, 0).cp)) capitalised = true;
      }
      if (!capitalised) continue;
      const auto decoding = detect::crf_decode(*model, texts_of(tokens));
      std::vector<detect::Finding> findings;
      detect::crf_line_findings(line.text, 0, tokens, decoding, findings);
      for (const auto& f : findings) {
        bool match = false;
        for (const auto& [s, e] : line.persons) match = match || (f.start == s && f.end == e);
        ++found;
        hit += match;
        if (f.score >= 0.9f) {
          ++accepted;
          accepted_hit += match;
        }
        if (!match && std::getenv("CRF_EVAL_VERBOSE")) std::printf("  in piu': %s\n", f.text.c_str());
      }
      if (std::getenv("CRF_EVAL_VERBOSE")) {
        for (const auto& [s, e] : line.persons) {
          bool match = false;
          for (const auto& f : findings) match = match || (f.start == s && f.end == e);
          if (!match) std::printf("  mancato: %s\n", line.text.substr(s, e - s).c_str());
        }
      }
    }
    auto ratio = [](std::size_t a, std::size_t b) { return b == 0 ? 0.0 : 100.0 * a / b; };
    std::printf("%s: %zu persone, %zu trovate, precisione %.1f%%, richiamo %.1f%%; "
                "accettate (0.9): precisione %.1f%%, richiamo %.1f%%\n",
                argv[a], gold, found, ratio(hit, found), ratio(hit, gold),
                ratio(accepted_hit, accepted), ratio(accepted_hit, gold));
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
