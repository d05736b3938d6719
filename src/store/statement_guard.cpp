#include "store/statement_guard.h"

#include <string>
#include <vector>

#include "core/text.h"

namespace vokar::store {
namespace {

// Splits at runs of Unicode white space, upper-casing ASCII letters. Only the
// first four words ever matter, so the split stops there.
std::vector<std::string> leading_words(std::string_view text, std::size_t limit) {
  std::vector<std::string> words;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size() && words.size() < limit) {
    std::size_t start = pos;
    char32_t c = core::next_code_point(text, pos);
    if (core::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word += core::ascii_upper(text.substr(start, pos - start));
  }
  if (!word.empty() && words.size() < limit) words.push_back(std::move(word));
  return words;
}

}  // namespace

Expected<GuardedStatement, StoreError> guard_statement(std::string_view sql) {
  std::string_view text = core::trim(sql);
  if (!text.empty() && text.back() == ';') text = core::trim(text.substr(0, text.size() - 1));
  if (text.empty()) return unexpected(StoreError::invalid("empty statement"));
  if (text.find(';') != std::string_view::npos)
    return unexpected(
        StoreError::invalid("one statement at a time: ';' is not allowed inside a statement"));
  if (text.find("--") != std::string_view::npos || text.find("/*") != std::string_view::npos)
    return unexpected(StoreError::invalid("comments are not allowed in a statement"));

  auto words = leading_words(text, 4);
  auto word = [&](std::size_t i) -> std::string_view {
    return i < words.size() ? std::string_view(words[i]) : std::string_view();
  };
  const std::string_view first = word(0);
  if (first == "SELECT") return GuardedStatement{text, StatementKind::kRead};
  if (first == "INSERT" || first == "UPDATE" || first == "DELETE")
    return GuardedStatement{text, StatementKind::kWrite};
  if (first == "CREATE" &&
      (word(1) == "TABLE" || word(1) == "INDEX" || (word(1) == "UNIQUE" && word(2) == "INDEX")))
    return GuardedStatement{text, StatementKind::kWrite};
  if (first == "ALTER" && word(1) == "TABLE" && word(3) == "ADD")
    return GuardedStatement{text, StatementKind::kWrite};

  std::string shown;
  for (std::size_t i = 0; i < words.size() && i < 3; ++i) {
    if (i) shown += ' ';
    shown += words[i];
  }
  return unexpected(StoreError::invalid("statement not allowed: " + shown));
}

}  // namespace vokar::store
