/*
 * Checks parse_url against a recorded table and against its own output. The first test compares
 * each parsed part, and the refusals, with the expected row. The second parses an address, writes
 * it with href and parses that again, which must give the same href.
 */
#include "src/common/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace quenfold::common {
namespace {

// url_expected.json is Node's reading of url_corpus.txt (see url_node.mjs).
TEST(UrlTest, AgreesWithNodeOnTheCorpus) {
  std::ifstream in(QUENFOLD_SOURCE_DIR "/tests/common/url_expected.json");
  // With exceptions turned off, a missing or broken file gives a discarded value, which fails the
  // array check below instead of throwing.
  auto cases = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(cases.is_array());
  ASSERT_GT(cases.size(), 40u);
  for (const auto& row : cases) {
    const std::string input = row["input"];
    auto url = parse_url(input);
    ASSERT_EQ(url.has_value(), row["ok"].get<bool>()) << input;
    // Both sides refused the input, so there are no parts to compare, just the fixed error text.
    if (!url) {
      EXPECT_EQ(url.error(), "Invalid URL");
      continue;
    }
    EXPECT_EQ(url->protocol(), row["protocol"].get<std::string>()) << input;
    EXPECT_EQ(url->host_and_port(), row["host"].get<std::string>()) << input;
    // An absent port or query is an empty string in the table. The query is held without its "?",
    // which is put back for the comparison.
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", row["port"].get<std::string>()) << input;
    EXPECT_EQ(url->path, row["pathname"].get<std::string>()) << input;
    EXPECT_EQ(url->username, row["username"].get<std::string>()) << input;
    EXPECT_EQ(url->query ? "?" + *url->query : "", row["search"].get<std::string>()) << input;
    EXPECT_EQ(url->href(), row["href"].get<std::string>()) << input;
  }
}

// Every address it writes it reads again as itself: symbol and emoji hosts
// written as punycode, a file address's extra slashes.
TEST(UrlTest, WhatItWritesReadsAgainAsItself) {
  std::ifstream in(QUENFOLD_SOURCE_DIR "/tests/common/url_corpus.txt");
  size_t read = 0;
  for (std::string line; std::getline(in, line);) {
    auto url = parse_url(line);
    // Refused lines are skipped here; the count at the end makes sure that enough lines were
    // really read.
    if (!url) continue;
    ++read;
    auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value()) << line << " wrote " << url->href();
    EXPECT_EQ(again->href(), url->href()) << line;
  }
  EXPECT_GT(read, 40u);
}

}  // namespace
}  // namespace quenfold::common
