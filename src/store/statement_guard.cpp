#include "store/statement_guard.h"

#include <string>

#include "core/text.h"

namespace vokar::store {
namespace {

// The first words of the text, split at runs of Unicode white space. Only
// the first four ever matter.
struct Words {
  std::string_view word[4];
  std::size_t count = 0;
  std::string_view operator[](std::size_t i) const { return i < count ? word[i] : std::string_view(); }
};

Words leading_words(std::string_view text) {
  Words words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size() && words.count < 4) {
    const std::size_t at = pos;
    const auto b = static_cast<unsigned char>(text[pos]);
    // ASCII needs no decoding; the rest may be one of the Unicode spaces.
    const bool space = b < 0x80 ? (b == ' ' || (b >= 0x09 && b <= 0x0D))
                                : core::is_white_space(core::next_code_point(text, pos));
    if (b < 0x80) ++pos;
    if (space && start != std::string_view::npos) {
      words.word[words.count++] = text.substr(start, at - start);
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos && words.count < 4) words.word[words.count++] = text.substr(start, pos - start);
  return words;
}

// Whether `word` is `upper` in any ASCII case. Runs for every statement, so
// it compares in place.
bool is(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

Expected<GuardedStatement, StoreError> guard_statement(std::string_view sql) {
  std::string_view text = core::trim(sql);
  if (!text.empty() && text.back() == ';') text = core::trim(text.substr(0, text.size() - 1));
  if (text.empty()) return unexpected(StoreError::invalid("empty statement"));
  if (text.find(';') != std::string_view::npos)
    return unexpected(
        StoreError::invalid("one statement at a time: ';' is not allowed inside a statement"));
  // SQLite stops reading a statement at a NUL character, so the rest would
  // be dropped unseen: "DELETE FROM t\0 WHERE id = 1" would empty the table.
  if (text.find('\0') != std::string_view::npos)
    return unexpected(StoreError::invalid("a statement must not contain a NUL character"));
  if (text.find("--") != std::string_view::npos || text.find("/*") != std::string_view::npos)
    return unexpected(StoreError::invalid("comments are not allowed in a statement"));

  const Words words = leading_words(text);
  const std::string_view first = words[0];
  if (is(first, "SELECT")) return GuardedStatement{text, StatementKind::kRead};
  if (is(first, "INSERT") || is(first, "UPDATE") || is(first, "DELETE"))
    return GuardedStatement{text, StatementKind::kWrite};
  if (is(first, "CREATE") && (is(words[1], "TABLE") || is(words[1], "INDEX") ||
                              (is(words[1], "UNIQUE") && is(words[2], "INDEX"))))
    return GuardedStatement{text, StatementKind::kWrite};
  if (is(first, "ALTER") && is(words[1], "TABLE") && is(words[3], "ADD"))
    return GuardedStatement{text, StatementKind::kWrite};

  std::string shown;
  for (std::size_t i = 0; i < words.count && i < 3; ++i) {
    if (i) shown += ' ';
    shown += core::ascii_upper(words[i]);
  }
  return unexpected(StoreError::invalid("statement not allowed: " + shown));
}

}  // namespace vokar::store
