// Exact decimal arithmetic for the hub's quantities.
//
// Quantities travel as decimal text ("2", "0.5") and a partial void takes
// one off another. Binary floating point would turn 0.3 - 0.1 into
// 0.19999999999999998; here the text is read as an exact decimal, so the
// result is exactly 0.2 and its four-decimal writing is "0.2".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vokar::hub {

// A finite decimal number: magnitude `digits` (decimal digits, no leading
// zeros, empty for zero) times 10^-scale, with a sign.
class Decimal {
 public:
  Decimal() = default;

  // Reads plain decimal number text: an optional sign, digits with an
  // optional fraction ("2", "-0.5", ".5", "5."), an optional exponent
  // ("1e3"). No surrounding white space, no "inf" or "nan". Numbers whose
  // size lies beyond 10^400 either way are refused too: they are no
  // quantities, and refusing them keeps every operation small.
  static std::optional<Decimal> parse(std::string_view text);

  bool is_zero() const { return digits_.empty(); }
  bool is_negative() const { return negative_ && !is_zero(); }

  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  // -1, 0 or 1.
  friend int compare(const Decimal& a, const Decimal& b);
  friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }
  friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }

  // Written with exactly four decimals (ties to even), then stripped of
  // trailing zeros and then of a trailing point: 2, 1.25, 0.0001.
  std::string to_quantity_text() const;

 private:
  Decimal(bool negative, std::string digits, uint32_t scale);
  void normalise();

  bool negative_ = false;
  std::string digits_;
  uint32_t scale_ = 0;
};

// The text a partial void leaves on a line: `line_qty` minus `void_qty`,
// or nullopt when the whole line is to be voided instead. The line's
// quantity counts as 0 when it is not a number; the void is partial only
// when `void_qty` is a number q with 0 < q < m - 0.000000001.
std::optional<std::string> partial_void_remainder(std::string_view line_qty,
                                                  const std::optional<std::string>& void_qty);

}  // namespace vokar::hub
