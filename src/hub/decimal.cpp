// Decimal numbers as digit strings with a scale; see decimal.h.
#include "hub/decimal.h"

#include <algorithm>
#include <cstdlib>

namespace vokar::hub {
namespace {

// Largest decimal exponent (either way) that parse accepts.
constexpr int64_t kMaxMagnitude = 400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Magnitudes as digit strings without leading zeros, aligned to one scale.
int compare_magnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string add_magnitude(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  auto ia = a.rbegin(), ib = b.rbegin();
  while (ia != a.rend() || ib != b.rend() || carry) {
    int sum = carry;
    if (ia != a.rend()) sum += *ia++ - '0';
    if (ib != b.rend()) sum += *ib++ - '0';
    out.push_back(static_cast<char>('0' + sum % 10));
    carry = sum / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// a - b for a >= b.
std::string sub_magnitude(const std::string& a, const std::string& b) {
  std::string out;
  out.reserve(a.size());
  int borrow = 0;
  auto ib = b.rbegin();
  for (auto ia = a.rbegin(); ia != a.rend(); ++ia) {
    int d = (*ia - '0') - borrow;
    if (ib != b.rend()) d -= *ib++ - '0';
    borrow = d < 0 ? 1 : 0;
    out.push_back(static_cast<char>('0' + d + 10 * borrow));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string scaled(const std::string& digits, uint32_t from, uint32_t to) {
  if (digits.empty()) return digits;
  return digits + std::string(to - from, '0');
}

}  // namespace

Decimal::Decimal(bool negative, std::string digits, uint32_t scale)
    : negative_(negative), digits_(std::move(digits)), scale_(scale) {
  normalise();
}

void Decimal::normalise() {
  auto first = digits_.find_first_not_of('0');
  digits_.erase(0, first == std::string::npos ? digits_.size() : first);
  while (scale_ > 0 && !digits_.empty() && digits_.back() == '0') {
    digits_.pop_back();
    --scale_;
  }
  if (digits_.empty()) {
    scale_ = 0;
    negative_ = false;
  }
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    digits.push_back(text[i++]);
    ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      digits.push_back(text[i++]);
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i == text.size() || !is_digit(text[i])) return std::nullopt;
    while (i < text.size() && is_digit(text[i])) {
      // Past the bound the value is refused below anyway; stop counting.
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal();
  // Position of the leading digit: value lies in [10^lead, 10^(lead+1)).
  int64_t lead = static_cast<int64_t>(int_digits) - 1 - static_cast<int64_t>(first) + exponent;
  if (lead > kMaxMagnitude || lead < -kMaxMagnitude) return std::nullopt;
  // Digit count is bounded by the text; the scale by the magnitude bound.
  int64_t scale = static_cast<int64_t>(frac_digits) - exponent;
  if (scale < 0) {
    digits.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  return Decimal(negative, std::move(digits), static_cast<uint32_t>(scale));
}

int compare(const Decimal& a, const Decimal& b) {
  if (a.is_negative() != b.is_negative()) return a.is_negative() ? -1 : 1;
  uint32_t s = std::max(a.scale_, b.scale_);
  int m = compare_magnitude(scaled(a.digits_, a.scale_, s), scaled(b.digits_, b.scale_, s));
  return a.is_negative() ? -m : m;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  uint32_t s = std::max(a.scale_, b.scale_);
  std::string x = scaled(a.digits_, a.scale_, s), y = scaled(b.digits_, b.scale_, s);
  if (a.is_negative() == b.is_negative()) return Decimal(a.is_negative(), add_magnitude(x, y), s);
  // Opposite signs: the larger magnitude decides the sign.
  if (compare_magnitude(x, y) >= 0) return Decimal(a.is_negative(), sub_magnitude(x, y), s);
  return Decimal(b.is_negative(), sub_magnitude(y, x), s);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal negated = b;
  negated.negative_ = !b.negative_;
  negated.normalise();
  return a + negated;
}

std::string Decimal::to_quantity_text() const {
  constexpr uint32_t kPlaces = 4;
  // The magnitude at scale 4, rounded half to even. The text is built from
  // parts rather than edited in place: GCC 12 at -O3 reports false overlaps
  // (-Wrestrict) in shrinking or prefixing a string whose size it lost track of.
  std::string kept;
  if (scale_ <= kPlaces) {
    kept = scaled(digits_, scale_, kPlaces);
  } else {
    const std::string_view all = digits_;  // not empty: a zero has scale 0
    const std::size_t drop = scale_ - kPlaces;
    const std::size_t cut = drop >= all.size() ? 0 : all.size() - drop;
    kept.assign(all.substr(0, cut));
    // With more places to drop than digits, the first dropped digit is a 0.
    const std::string_view dropped = all.substr(cut);
    bool up = false;
    if (drop <= all.size()) {
      if (dropped[0] > '5') {
        up = true;
      } else if (dropped[0] == '5') {
        bool rest_zero = dropped.find_first_not_of('0', 1) == std::string_view::npos;
        int last = kept.empty() ? 0 : kept.back() - '0';
        up = !rest_zero || last % 2 == 1;
      }
    }
    if (up) kept = add_magnitude(kept, "1");
  }
  // `kept` has no leading zeros; the last four of its digits are the places.
  const std::size_t whole_digits = kept.size() > kPlaces ? kept.size() - kPlaces : 0;
  std::string places(kPlaces - (kept.size() - whole_digits), '0');
  places.append(kept, whole_digits);
  std::string_view fraction = places;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (whole_digits == 0 && fraction.empty()) return "0";

  std::string text;
  text.reserve(whole_digits + fraction.size() + 3);
  if (negative_) text += '-';
  if (whole_digits == 0) {
    text += '0';
  } else {
    text.append(kept, 0, whole_digits);
  }
  if (!fraction.empty()) {
    text += '.';
    text.append(fraction);
  }
  return text;
}

std::optional<std::string> partial_void_remainder(std::string_view line_qty,
                                                  const std::optional<std::string>& void_qty) {
  if (!void_qty) return std::nullopt;
  auto q = Decimal::parse(*void_qty);
  if (!q || q->is_zero() || q->is_negative()) return std::nullopt;
  Decimal m = Decimal::parse(line_qty).value_or(Decimal());
  static const Decimal kTolerance = *Decimal::parse("0.000000001");
  if (!(*q + kTolerance < m)) return std::nullopt;
  return (m - *q).to_quantity_text();
}

}  // namespace vokar::hub
