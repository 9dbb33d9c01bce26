// Throughput of reading a 50 MB JSON document into a tree: our reader beside
// nlohmann-json (the floor to beat) and simdjson (the ceiling), same document,
// same run. Prints MB/s as the best of several rounds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "json/json.h"

#if LUNVOR_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#if LUNVOR_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

/// A document of game-library-like records: objects with texts (some with
/// escapes and non-ASCII letters), integers, doubles, booleans, nulls,
/// nested objects and arrays.
std::string make_document(size_t target_bytes) {
  // A fixed seed makes every run build the same document, so different runs and all three readers
  // see identical input.
  std::mt19937_64 rng(20240601);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // The words include a quote, backslashes, a tab, a newline and multibyte UTF-8, so titles and
  // tags carry characters JSON must escape as well as non-ASCII text.
  const char* words[] = {"steam",          "Grüße",    "epic",      "launcher",    "Spiel",  "gog",
                         "path\\to\\game", "quote\"d", "tab\there", "line\nbreak", "日本語", "😀",
                         "macos_app",      "x"};
  auto text = [&](size_t words_count) {
    std::string s;
    for (size_t i = 0; i < words_count; ++i) {
      if (i) s += ' ';
      s += words[pick(std::size(words))];
    }
    return s;
  };
  std::string doc = "[";
  // Records are added until the size reaches the target, so the document overshoots it by at most
  // one record.
  for (size_t n = 0; doc.size() < target_bytes; ++n) {
    if (n) doc += ',';
    doc += "{\"id\":" + std::to_string(rng() % 10000000);
    doc += ",\"title\":";
    lunvor::json::append_quoted(doc, text(1 + pick(6)));
    doc += ",\"slug\":\"steam-" + std::to_string(n) + "\"";
    doc += ",\"escaped\":\"caf\\u00e9 \\\"x\\\" \\n\\t\\u0041\"";
    // std::to_string prints six decimals, so 12345 becomes 12.345000.
    doc += ",\"rating\":" + std::to_string(static_cast<double>(rng() % 100000) / 1000.0);
    // The integer gets an "e-3" suffix, so the reader must handle an exponent, as in 123456e-3.
    doc += ",\"size\":" + std::to_string(rng() % 100000000000ull) + "e-3";
    doc += ",\"installed\":";
    doc += (rng() & 1) ? "true" : "false";
    doc += ",\"pid\":null,\"tags\":[";
    // pick(5) yields 0 to 4 tags, so some records carry an empty array.
    for (size_t t = 0, tags = pick(5); t < tags; ++t) {
      if (t) doc += ',';
      lunvor::json::append_quoted(doc, text(1));
    }
    doc += "],\"launch\":{\"uri\":\"steam://rungameid/" + std::to_string(n) +
           "\",\"args\":\"\",\"env\":{\"LANG\":\"de_DE.UTF-8\",\"N\":\"" + std::to_string(n) +
           "\"}},\"scores\":[";
    // Each record gets 0 to 7 scores, each from -1000000 to 999999.
    for (size_t t = 0, k = pick(8); t < k; ++t) {
      if (t) doc += ',';
      doc += std::to_string(static_cast<int64_t>(rng() % 2000000) - 1000000);
    }
    doc += "]}";
  }
  doc += "]";
  return doc;
}

/// Best throughput over `rounds` runs of `read`, which must return true.
/// `reset` runs before each round, off the clock (it frees the last tree).
double best_mb_per_s(const std::string& doc, int rounds, const std::function<bool()>& read,
                     const std::function<void()>& reset) {
  double best = 0;
  for (int i = 0; i < rounds; ++i) {
    reset();
    auto start = std::chrono::steady_clock::now();
    if (!read()) {
      std::fprintf(stderr, "read failed\n");
      std::exit(1);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Throughput is in decimal megabytes: 50,000,000 bytes in 0.25 s gives 200 MB/s, and the best
    // round is kept.
    best = std::max(best, static_cast<double>(doc.size()) / 1e6 / seconds);
  }
  // The final reset frees the last tree before the next reader is measured.
  reset();
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument sets the megabytes and the second the rounds; without them the run uses 50
  // MB and 5 rounds.
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string doc = make_document(megabytes * 1000 * 1000);
  std::printf("document: %.1f MB, best of %d rounds (tree built, time to free it not counted)\n",
              static_cast<double>(doc.size()) / 1e6, rounds);

  // ours lives outside the lambdas, so the reset can assign an empty Value and release the last
  // tree off the clock.
  lunvor::Result<lunvor::json::Value> ours;
  std::printf("lunvor json::parse  %8.1f MB/s\n", best_mb_per_s(
                                                      doc, rounds,
                                                      [&] {
                                                        ours = lunvor::json::parse(doc);
                                                        return ours.has_value();
                                                      },
                                                      [&] { ours = lunvor::json::Value(); }));
#if LUNVOR_BENCH_NLOHMANN
  nlohmann::json theirs;
  std::printf("nlohmann-json       %8.1f MB/s\n", best_mb_per_s(
                                                      doc, rounds,
                                                      [&] {
                                                        // A null callback and exceptions turned off make a
                                                        // malformed document return a discarded value, which
                                                        // the lambda reports as a failure. Assigning nullptr
                                                        // in the reset frees the tree.
                                                        theirs = nlohmann::json::parse(doc, nullptr,
                                                                                       false);
                                                        return !theirs.is_discarded();
                                                      },
                                                      [&] { theirs = nullptr; }));
#endif
#if LUNVOR_BENCH_SIMDJSON
  simdjson::dom::parser parser;
  // The padded copy is made once, outside the timed rounds. The same parser object serves every
  // round, so there is no separate tree to free and the reset is empty.
  simdjson::padded_string padded(doc);
  std::printf("simdjson (DOM)      %8.1f MB/s\n", best_mb_per_s(
                                                      doc, rounds,
                                                      [&] {
                                                        simdjson::dom::element root;
                                                        return parser.parse(padded).get(root) ==
                                                               simdjson::SUCCESS;
                                                      },
                                                      [] {}));
#endif
  return 0;
}
