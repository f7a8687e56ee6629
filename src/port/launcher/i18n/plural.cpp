/*
 * Parses the plural expression by recursive descent into a flat vector of nodes that refer to each
 * other by index, then evaluates that tree for a count. Each grammar method returns the index of
 * the node it produced, or -1, and add passes a failed operand on as another -1. PluralRule starts
 * with English's rule and replaces it only after a whole header has been read.
 */
#include "i18n/plural.h"

#include <cstdlib>

namespace i18n {

namespace {

// Two-character operators are kept as one letter in the tree.
enum : char { kEq = 'e', kNe = 'N', kLe = 'l', kGe = 'g', kAnd = '&', kOr = '|' };

// Works on references to the caller's text and node vector, so both must outlive it. After a
// failure the vector may hold leftover nodes.
class Parser {
 public:
  Parser(const std::string& text, std::vector<PluralRule::Node>& nodes) : text_(text), nodes_(nodes) {}

  int parseAll() {
    int root = conditional(0);
    skipBlanks();
    // Text left over after a complete expression, as in "n 1", makes the rule unreadable.
    if (root < 0 || pos_ != text_.size()) {
      return -1;
    }
    return root;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  // Blanks before the operator are skipped even when it doesn't match; otherwise the position
  // moves only on success.
  bool take(const char* op) {
    skipBlanks();
    std::size_t n = 0;
    while (op[n] != '\0') {
      if (pos_ + n >= text_.size() || text_[pos_ + n] != op[n]) {
        return false;
      }
      ++n;
    }
    // "<" must not take the first half of "<=", nor "!" of "!=", nor "=" of "==" alone.
    if (n == 1 && pos_ + 1 < text_.size() && text_[pos_ + 1] == '=' && (op[0] == '<' || op[0] == '>' || op[0] == '!')) {
      return false;
    }
    pos_ += n;
    return true;
  }
  // Leaves 'n' and '#' need no operands, '!' needs one, '?' three and the rest two. Operands are
  // added before the node that uses them, so child indexes are smaller than the parent's and the
  // tree can't loop.
  int add(char op, int a, int b = -1, int c = -1, std::uint64_t value = 0) {
    if (nodes_.size() >= PluralRule::kMaxNodes || (op != 'n' && op != '#' && a < 0) ||
        ((op != 'n' && op != '#' && op != '!') && b < 0) || (op == '?' && c < 0)) {
      return -1;
    }
    PluralRule::Node node;
    node.op = op;
    node.a = a;
    node.b = b;
    node.c = c;
    node.value = value;
    nodes_.push_back(node);
    return int(nodes_.size() - 1);
  }

  int conditional(int depth) {
    // The depth grows with parentheses, '!' and conditional branches, which keeps hostile nesting
    // from exhausting the stack.
    if (depth > PluralRule::kMaxDepth) {
      return -1;
    }
    int test = binary(0, depth);
    if (test < 0) {
      return -1;
    }
    if (!take("?")) {
      return test;
    }
    int yes = conditional(depth + 1);
    if (yes < 0 || !take(":")) {
      return -1;
    }
    // Recursing for the last branch makes chains group to the right, as in C: a ? 0 : b ? 1 : 2
    // reads as a ? 0 : (b ? 1 : 2).
    int no = conditional(depth + 1);
    return add('?', test, yes, no);
  }

  // Binary operators by C's precedence, loosest first.
  int binary(int level, int depth) {
    static const struct {
      const char* text[4];
      char op[4];
    } levels[] = {
        {{"||"}, {kOr}},
        {{"&&"}, {kAnd}},
        {{"==", "!="}, {kEq, kNe}},
        {{"<=", ">=", "<", ">"}, {kLe, kGe, '<', '>'}},
        {{"+", "-"}, {'+', '-'}},
        {{"*", "/", "%"}, {'*', '/', '%'}},
    };
    constexpr int kLevels = sizeof levels / sizeof levels[0];
    if (level == kLevels) {
      return unary(depth);
    }
    // Each level reads its operands from the next tighter one, so "n%10==1" builds n, 10, %, 1, ==
    // in that order, with the comparison as root.
    int left = binary(level + 1, depth);
    while (left >= 0) {
      char found = 0;
      for (int i = 0; i < 4 && levels[level].text[i] != nullptr; ++i) {
        if (take(levels[level].text[i])) {
          found = levels[level].op[i];
          break;
        }
      }
      if (found == 0) {
        break;
      }
      int right = binary(level + 1, depth);
      // Feeding the result back as the left operand groups equal operators to the left: 7-2-1 is
      // (7-2)-1.
      left = add(found, left, right);
    }
    return left;
  }

  int unary(int depth) {
    if (depth > PluralRule::kMaxDepth) {
      return -1;
    }
    if (take("!")) {
      return add('!', unary(depth + 1));
    }
    if (take("(")) {
      int inner = conditional(depth + 1);
      if (inner < 0 || !take(")")) {
        return -1;
      }
      return inner;
    }
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == 'n') {
      ++pos_;
      return add('n', -1);
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Nine digits at most, so the value stays below 1000000000.
      if (++digits > 9) {
        return -1;
      }
      value = value * 10 + std::uint64_t(text_[pos_] - '0');
      ++pos_;
    }
    return digits > 0 ? add('#', -1, -1, -1, value) : -1;
  }

  const std::string& text_;
  std::vector<PluralRule::Node>& nodes_;
  std::size_t pos_ = 0;
};

// The tree is at most kMaxDepth levels of nested parentheses and conditionals,
// and each binary level adds one frame per operator at most kMaxNodes times: the
// recursion below is bounded by the node count.
std::uint64_t evaluate(const std::vector<PluralRule::Node>& nodes, int at, std::uint64_t n) {
  const PluralRule::Node& node = nodes[std::size_t(at)];
  switch (node.op) {
    case 'n':
      return n;
    case '#':
      return node.value;
    case '!':
      return evaluate(nodes, node.a, n) == 0;
    case '?':
      return evaluate(nodes, node.a, n) != 0 ? evaluate(nodes, node.b, n) : evaluate(nodes, node.c, n);
    // The right side is evaluated only when the left doesn't settle the result, and the answer is
    // 0 or 1.
    case kAnd:
      return evaluate(nodes, node.a, n) != 0 && evaluate(nodes, node.b, n) != 0;
    case kOr:
      return evaluate(nodes, node.a, n) != 0 || evaluate(nodes, node.b, n) != 0;
    default:
      break;
  }
  std::uint64_t a = evaluate(nodes, node.a, n);
  std::uint64_t b = evaluate(nodes, node.b, n);
  switch (node.op) {
    case kEq: return a == b;
    case kNe: return a != b;
    case '<': return a < b;
    case '>': return a > b;
    case kLe: return a <= b;
    case kGe: return a >= b;
    case '+': return a + b;
    // Unsigned arithmetic wraps: n-1 for a count of 0 gives the largest 64-bit value, which
    // formFor turns into form 0.
    case '-': return a - b;
    case '*': return a * b;
    // The zero test comes first because integer division by zero is undefined in C++.
    case '/': return b == 0 ? 0 : a / b;
    case '%': return b == 0 ? 0 : a % b;
    default: return 0;
  }
}

}  // namespace

PluralRule::PluralRule() {
  // plural=(n != 1)
  nodes_ = {Node{'n'}, Node{'#', 1}, Node{kNe, 0, 0, 1}};
  // The root is the comparison at index 2, whose operands are nodes 0 and 1. A count of 1 gives 0,
  // and a count of 5 gives 1.
  root_ = 2;
}

bool PluralRule::parse(const std::string& header) {
  if (header.size() > kMaxRuleText) {
    return false;
  }
  std::size_t at = header.find("nplurals");
  std::size_t eq = header.find('=', at == std::string::npos ? 0 : at);
  // The search starts after the eight letters of "nplurals", which itself contains "plural".
  std::size_t rule = header.find("plural", at == std::string::npos ? 0 : at + 8);
  if (at == std::string::npos || eq == std::string::npos || rule == std::string::npos) {
    return false;
  }
  std::size_t i = eq + 1;
  while (i < header.size() && header[i] == ' ') {
    ++i;
  }
  // Exactly one digit from 1 to 9 is accepted, so "nplurals=12" fails here instead of being read
  // as 1.
  if (i >= header.size() || header[i] < '1' || header[i] > '9' || (i + 1 < header.size() && header[i + 1] >= '0' && header[i + 1] <= '9')) {
    return false;
  }
  int forms = header[i] - '0';
  std::size_t ruleEq = header.find('=', rule);
  if (forms > kMaxForms || ruleEq == std::string::npos) {
    return false;
  }
  std::string expression = header.substr(ruleEq + 1);
  std::size_t semicolon = expression.find(';');
  if (semicolon != std::string::npos) {
    // Only blanks may follow the semicolon.
    if (expression.find_first_not_of(" \t\n", semicolon + 1) != std::string::npos) {
      return false;
    }
    expression.resize(semicolon);
  }
  // The tree is built in a local vector, so a failed parse leaves the members untouched.
  std::vector<Node> nodes;
  int root = Parser(expression, nodes).parseAll();
  if (root < 0) {
    return false;
  }
  forms_ = forms;
  nodes_ = std::move(nodes);
  root_ = root;
  return true;
}

int PluralRule::formFor(std::uint64_t n) const {
  std::uint64_t form = evaluate(nodes_, root_, n);
  // The comparison is made in 64 bits, before the cast to int could cut a large result down to a
  // valid-looking form.
  return form < std::uint64_t(forms_) ? int(form) : 0;
}

}  // namespace i18n
