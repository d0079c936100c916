#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/error.h"
#include "platform/names.h"

namespace dos {

namespace {

bool is_skipped(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

unsigned char upper(unsigned char c) { return static_cast<unsigned char>(ascii_upper(static_cast<char>(c))); }

void require(bool ok) {
  if (!ok) raise(err::kIllegalFunctionCall);
}

// Every text an operation makes passes through here, so none exceeds kMaxText.
Text make_text(std::string_view s) {
  check_length(s.size());
  return Text(s);
}

}  // namespace

void check_length(std::size_t length) { require(length <= static_cast<std::size_t>(kMaxText)); }

Int16 wrap_add(Int16 a, Int16 b) {
  return static_cast<Int16>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(a) + static_cast<std::uint16_t>(b)));
}

Text join(std::string_view s, std::string_view t) {
  check_length(s.size() + t.size());
  Text r;
  r.reserve(s.size() + t.size());
  r.append(s);
  r.append(t);
  return r;
}

int length(std::string_view s) { return static_cast<int>(s.size()); }

int compare(std::string_view s, std::string_view t) {
  const int c = s.compare(t);  // char_traits<char> compares as unsigned bytes
  return (c > 0) - (c < 0);
}

Text left(std::string_view s, int n) {
  require(n >= 0);
  return make_text(s.substr(0, static_cast<std::size_t>(n)));
}

Text right(std::string_view s, int n) {
  require(n >= 0);
  const std::size_t take = std::min(s.size(), static_cast<std::size_t>(n));
  return make_text(s.substr(s.size() - take));
}

Text mid(std::string_view s, int start, int count) {
  require(start >= 1 && count >= 0);
  const auto from = static_cast<std::size_t>(start - 1);
  if (from >= s.size()) return Text();
  return make_text(s.substr(from, static_cast<std::size_t>(count)));
}

Text mid(std::string_view s, int start) {
  require(start >= 1);
  const auto from = static_cast<std::size_t>(start - 1);
  return from >= s.size() ? Text() : make_text(s.substr(from));
}

int search(std::string_view s, std::string_view t, int start) {
  require(start >= 1);
  if (s.empty()) return 0;
  const auto from = static_cast<std::size_t>(start - 1);
  if (t.empty()) return from < s.size() ? start : 0;
  if (from >= s.size()) return 0;
  const std::size_t p = s.find(t, from);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

Text trim_leading(std::string_view s) {
  const std::size_t p = s.find_first_not_of(' ');
  return p == std::string_view::npos ? Text() : make_text(s.substr(p));
}

Text trim_trailing(std::string_view s) {
  const std::size_t p = s.find_last_not_of(' ');
  return p == std::string_view::npos ? Text() : make_text(s.substr(0, p + 1));
}

Text trim(std::string_view s) { return trim_trailing(trim_leading(s)); }

Text capitals(std::string_view s) {
  Text r = make_text(s);
  for (char& c : r) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
  return r;
}

int first_code(std::string_view s) {
  require(!s.empty());
  return static_cast<unsigned char>(s.front());
}

Text char_of(int code) {
  require(code >= 0 && code <= 255);
  return Text(1, static_cast<char>(code));
}

Text repeat(int n, int code) {
  require(n >= 0 && code >= 0 && code <= 255);
  check_length(static_cast<std::size_t>(n));
  return Text(static_cast<std::size_t>(n), static_cast<char>(code));
}

Text repeat(int n, std::string_view s) {
  require(!s.empty());
  return repeat(n, static_cast<unsigned char>(s.front()));
}

Text number_text(int n) {
  Text digits = std::to_string(n < 0 ? -static_cast<long>(n) : static_cast<long>(n));
  return join(n < 0 ? "-" : " ", digits);
}

namespace {

// Reads the significant characters of a text for the number conversion:
// skipped characters are dropped, letters become capitals.
class NumberReader {
 public:
  explicit NumberReader(std::string_view s) : s_(s) {}
  int peek() {
    while (pos_ < s_.size() && is_skipped(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ < s_.size() ? upper(static_cast<unsigned char>(s_[pos_])) : -1;
  }
  void next() { ++pos_; }
  // Takes a "+" or "-" when one comes next; true for "-".
  bool take_sign() {
    const int c = peek();
    if (c != '+' && c != '-') return false;
    next();
    return c == '-';
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int digit_in_base(int c, int base) {
  int v = -1;
  if (is_digit(c)) v = c - '0';
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

double based_number(NumberReader& in, int base) {
  double value = 0;
  for (int d; (d = digit_in_base(in.peek(), base)) >= 0; in.next()) value = value * base + d;
  return value;
}

// An exponent far beyond any double's range still means "too big" or "too
// small"; capping it keeps the arithmetic below in range.
constexpr long kExponentCap = 100000;

// Reads an exponent's sign and digits, capped at kExponentCap; false when no
// digit follows.
bool read_exponent(NumberReader& in, long& exponent) {
  const bool negative = in.take_sign();
  bool any = false;
  long value = 0;
  for (int c = in.peek(); is_digit(c); c = in.peek()) {
    value = std::min(kExponentCap, value * 10 + (c - '0'));
    any = true;
    in.next();
  }
  exponent = negative ? -value : value;
  return any;
}

// Decimal magnitude of a digit string with an optional point: the number of
// digits before the point counted from the first non-zero one (negative when
// the first non-zero digit stands after the point).
long magnitude(const std::string& mantissa) {
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string::npos) return 0;
  if (first < point) return static_cast<long>(point - first);
  return -static_cast<long>(first - point - 1);
}

// The value of mantissa * 10^exponent, converted exactly and independently of
// the locale; beyond the range of a double it is infinite or zero.
double decimal_value(const std::string& mantissa, long exponent) {
  const std::string text = mantissa + "e" + std::to_string(exponent);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) return magnitude(mantissa) + exponent > 0 ? HUGE_VAL : 0.0;
  return value;
}

}  // namespace

double number_of(std::string_view s) {
  NumberReader in(s);
  if (in.peek() == '&') {
    in.next();
    if (in.peek() == 'H') {
      in.next();
      return based_number(in, 16);
    }
    if (in.peek() == 'O') in.next();
    return based_number(in, 8);
  }
  const bool negative = in.take_sign();
  std::string mantissa;
  bool digits = false;
  bool point = false;
  for (int c = in.peek(); is_digit(c) || (c == '.' && !point); c = in.peek()) {
    point = point || c == '.';
    digits = digits || is_digit(c);
    mantissa += static_cast<char>(c);
    in.next();
  }
  if (!digits) return 0;
  long exponent = 0;
  if (in.peek() == 'E' || in.peek() == 'D') {
    in.next();
    if (!read_exponent(in, exponent)) exponent = 0;
  }
  const double value = decimal_value(mantissa, exponent);
  return negative ? -value : value;
}

Int16 round_to_int16(double x) {
  const double r = std::nearbyint(x);  // default rounding: halves to even
  if (!(r >= -32768.0 && r <= 32767.0)) raise(err::kOverflow);
  return static_cast<Int16>(r);
}

void replace_in(Text& s, int start, int count, std::string_view t) {
  require(start >= 1 && count >= 0 && start <= length(s));
  const int n = std::min({length(s) - start + 1, count, length(t)});
  s.replace(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n), t.substr(0, static_cast<std::size_t>(n)));
}

namespace {

struct Field {
  std::size_t begin = 0;  // index of the field's first character in the picture
  std::size_t end = 0;    // one past its last character
  int integer_columns = 0;
  int decimals = 0;
};

bool is_hash(std::string_view p, std::size_t i) { return i < p.size() && p[i] == '#'; }

// Finds the first numeric field at or after `from`: a run of "#" with at most
// one "." that is followed by more "#".
bool find_field(std::string_view picture, std::size_t from, Field& f) {
  for (std::size_t i = from; i < picture.size(); ++i) {
    if (!is_hash(picture, i) && !(picture[i] == '.' && is_hash(picture, i + 1))) continue;
    f.begin = i;
    std::size_t j = i;
    while (is_hash(picture, j)) ++j;
    f.integer_columns = static_cast<int>(j - i);
    f.decimals = 0;
    if (j < picture.size() && picture[j] == '.' && is_hash(picture, j + 1)) {
      std::size_t k = j + 1;
      while (is_hash(picture, k)) ++k;
      f.decimals = static_cast<int>(k - j - 1);
      j = k;
    }
    f.end = j;
    return true;
  }
  return false;
}

// The number of decimals that hold the finite |x| exactly: as many as it has
// binary places below the point (at most 1074).
int exact_places(double x) {
  if (x == 0) return 0;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(x), &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));  // x = mantissa * 2^(exponent - 53)
  int binary_places = 53 - exponent;
  while (binary_places > 0 && (mantissa & 1) == 0) {
    mantissa >>= 1;
    --binary_places;
  }
  return std::max(binary_places, 0);
}

// The exact decimal expansion of |x| (finite) with at least `places` decimals.
std::string exact_expansion(double x, int places) {
  // Printed to its exact length, nothing is rounded; more only adds zeros.
  const int precision = std::max(exact_places(x), places + 1);
  // Room for every integer digit a double can have, the point and the decimals.
  std::string all(static_cast<std::size_t>(std::numeric_limits<double>::max_exponent10 + 2 + precision), '\0');
  const auto done = std::to_chars(all.data(), all.data() + all.size(), std::fabs(x), std::chars_format::fixed, precision);
  all.resize(static_cast<std::size_t>(done.ptr - all.data()));
  return all;
}

// |x| rounded to `decimals` places on its exact expansion, halves away from
// zero: the integer digits (no leading zeros, empty for 0) and the decimals.
std::pair<std::string, std::string> rounded_digits(double x, int decimals) {
  const std::string all = exact_expansion(x, decimals);
  const std::size_t point = all.find('.');
  const auto d = static_cast<std::size_t>(decimals);
  std::string digits = all.substr(0, point) + all.substr(point + 1, d);
  if (all[point + 1 + d] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) digits.insert(digits.begin(), '1');
    else ++digits[i - 1];
  }
  const std::size_t int_len = digits.size() - d;
  const std::size_t nz = digits.find_first_not_of('0');
  std::string integer = nz < int_len ? digits.substr(nz, int_len - nz) : std::string();
  return {integer, digits.substr(int_len)};
}

}  // namespace

Text format_picture(std::string_view picture, double x) {
  Field f;
  if (!find_field(picture, 0, f)) raise(err::kIllegalFunctionCall);
  // No column of digits can show an infinite value or no number at all.
  if (!std::isfinite(x)) raise(err::kOverflow);
  const auto [integer, fraction] = rounded_digits(x, f.decimals);
  // The sign is the value's own, also when its digits round to zero.
  const bool negative = x < 0;

  std::string laid = negative ? "-" : "";
  if (!integer.empty()) laid += integer;
  else if (static_cast<int>(laid.size()) < f.integer_columns) laid += '0';
  const int integer_width = static_cast<int>(laid.size());
  if (f.decimals > 0) laid += "." + fraction;

  const auto width = static_cast<std::size_t>(f.integer_columns + (f.decimals > 0 ? 1 + f.decimals : 0));
  std::string field;
  if (integer_width > f.integer_columns) field = "%" + laid;
  else field = std::string(width - laid.size(), ' ') + laid;

  // The literal characters after the field, up to a further field if any:
  // one number fills one field.
  Field next;
  const std::size_t tail_end = find_field(picture, f.end, next) ? next.begin : picture.size();
  std::string r(picture.substr(0, f.begin));
  r += field;
  r += picture.substr(f.end, tail_end - f.end);
  return make_text(r);
}

}  // namespace dos
