// A catalogue's plural rule: the "Plural-Forms" header's C expression of n
// ("nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : ...);") read once into a
// small tree and evaluated for each count.
//
// The header is outside input: the expression is at most kMaxRuleText bytes, its
// nesting at most kMaxDepth deep and its tree at most kMaxNodes nodes, so reading
// and evaluating it are bounded; division by zero makes the form 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace i18n {

class PluralRule {
 public:
  static constexpr std::size_t kMaxRuleText = 512;
  static constexpr int kMaxDepth = 32;
  static constexpr std::size_t kMaxNodes = 256;
  static constexpr int kMaxForms = 6;

  // English's rule: two forms, the first for one.
  PluralRule();

  // Reads the value of a Plural-Forms header. False (and the rule left as it was)
  // when it can't be read, names no forms or more than kMaxForms.
  bool parse(const std::string& header);

  int forms() const { return forms_; }
  // The form for n, 0 .. forms() - 1 (a result outside that range gives 0).
  int formFor(std::uint64_t n) const;

  struct Node {
    char op = 0;       // 'n', '#' (number), '!', '?', or a binary operator (see plural.cpp)
    std::uint64_t value = 0;
    int a = -1, b = -1, c = -1;
  };

 private:
  int forms_ = 2;
  std::vector<Node> nodes_;
  int root_ = -1;
};

}  // namespace i18n
