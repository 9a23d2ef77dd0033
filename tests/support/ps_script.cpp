/*
 * Reads PowerShell text into commands with arguments, expressions, quoted strings and simple
 * literal assignments. ParsePs has Tokens split the text, then a Reader walks the tokens: Block,
 * Statement and Group call one another and share the position at_. A command stores the index of
 * the command whose script block holds it, or -1. An unclosed quote, bracket, brace or parenthesis
 * gives nullopt for the whole text, not a partial result.
 */
#include "tests/support/ps_script.h"

#include <cctype>
#include <cstring>

namespace brivel::testing {
namespace {

using Kind = PsToken::Kind;

// An equals sign does not break a word, so $a=1 stays one token while $a = 1 gives three.
bool Breaks(char c) { return std::isspace(static_cast<unsigned char>(c)) || std::strchr(";{}()|,\"'", c); }

// A quoted string from `at` (its opening quote); the index after it.
std::optional<size_t> Quoted(const std::string& text, size_t at, std::string& out) {
  const char quote = text[at];
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '"' && c == '`' && i + 1 < text.size()) {
      // The character after a backtick is taken as it stands: `" gives a quote, but `n gives the
      // letter n, not a line feed.
      out += text[++i];
    } else if (c == quote) {
      // A doubled quote stands for one: 'it''s' reads as it's.
      if (i + 1 < text.size() && text[i + 1] == quote) {
        out += quote;
        ++i;
      } else {
        return i + 1;
      }
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<PsToken>> Tokens(const std::string& text) {
  std::vector<PsToken> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      // Line ends leave no token, so only a semicolon separates two statements; a bare line break
      // lets the first run on into the second.
      ++i;
    } else if (c == '\'' || c == '"') {
      std::string content;
      auto end = Quoted(text, i, content);
      if (!end) return std::nullopt;
      tokens.push_back({c == '"' ? Kind::kDoubleQuoted : Kind::kSingleQuoted, content});
      i = *end;
    } else if (c == '@' && i + 1 < text.size() && text[i + 1] == '(') {
      // Taken before the word branch, which would otherwise make a word of the @ alone.
      tokens.push_back({Kind::kPunct, "@("});
      i += 2;
    } else if (std::strchr(";{}()|,", c)) {
      tokens.push_back({Kind::kPunct, std::string(1, c)});
      ++i;
    } else {
      size_t end = i;
      // a type literal such as [string[]] is one word
      if (c == '[') {
        // In [string[]] the depth goes 1, 2, 1, 0, so the word ends at the outer bracket and not
        // at the first one. Text that follows directly, as in [int]$x, joins the same word.
        int depth = 0;
        for (; end < text.size(); ++end) {
          if (text[end] == '[') ++depth;
          if (text[end] == ']' && --depth == 0) break;
        }
        if (end == text.size()) return std::nullopt;
        ++end;
      }
      while (end < text.size() && !Breaks(text[end])) ++end;
      tokens.push_back({c == '$' ? Kind::kVariable : Kind::kWord, text.substr(i, end - i)});
      i = end;
    }
  }
  return tokens;
}

// Type literals ([string[]]), parameters, members and numbers start no
// command.
bool IsCommandName(const PsToken& t) {
  return t.kind == Kind::kWord && !t.text.empty() && !std::strchr("[-.=", t.text[0]) &&
         !std::isdigit(static_cast<unsigned char>(t.text[0]));
}

bool IsOpen(const PsToken& t) { return t.kind == Kind::kPunct && (t.text == "(" || t.text == "@("); }
bool Is(const PsToken& t, const char* punct) { return t.kind == Kind::kPunct && t.text == punct; }

class Reader {
 public:
  explicit Reader(std::vector<PsToken> tokens) : tokens_(std::move(tokens)) {}

  std::optional<PsScript> Read() {
    // Without a closer, Block succeeds only at the end of the tokens; a stray } or ) makes it
    // fail.
    if (!Block(-1, /*closer=*/nullptr) || at_ != tokens_.size()) return std::nullopt;
    for (const auto& t : tokens_)
      if (t.kind == Kind::kSingleQuoted || t.kind == Kind::kDoubleQuoted) script_.strings.push_back(t);
    return std::move(script_);
  }

 private:
  // Statements up to `closer` ("}" or ")"), consumed; the whole text when null.
  bool Block(int owner, const char* closer) {
    while (at_ < tokens_.size()) {
      const PsToken& t = tokens_[at_];
      if (closer && Is(t, closer)) {
        ++at_;
        return true;
      }
      if (Is(t, ";") || Is(t, "|") || Is(t, ",")) {
        ++at_;
        continue;
      }
      if (Is(t, "}") || Is(t, ")")) return false;
      if (!Statement(owner)) return false;
    }
    // Running out of tokens is an error while a closer is still awaited.
    return closer == nullptr;
  }

  // One pipeline element: a command when it starts with a word, otherwise
  // an expression. Ends before ; | } ) and after a script block.
  bool Statement(int owner) {
    const PsToken& first = tokens_[at_];
    int self = -1;
    std::vector<std::string> expression;
    if (IsCommandName(first)) {
      // Entered before its arguments are read, so an outer command precedes the nested ones. It is
      // referred to by index, because nested commands may grow the vector and move its elements.
      script_.commands.push_back({first.text, {}, owner});
      self = static_cast<int>(script_.commands.size()) - 1;
      ++at_;
    } else {
      // Only looks ahead; the loop below still reads these tokens into the expression. A command
      // to the right of an assignment is therefore text of the expression, unless it stands in a
      // group or block.
      CheckLiteral();
    }
    while (at_ < tokens_.size()) {
      const PsToken& t = tokens_[at_];
      if (Is(t, ";") || Is(t, "|") || Is(t, "}") || Is(t, ")")) break;
      if (Is(t, "{")) {
        ++at_;
        // In A { B c } -D, B gets A as its owner and c as its argument, while A receives just -D.
        // A block within an expression passes on the surrounding owner.
        if (!Block(self >= 0 ? self : owner, "}")) return false;
        continue;
      }
      if (IsOpen(t)) {
        ++at_;
        if (!Group(self, owner, expression)) return false;
        continue;
      }
      if (!Is(t, ",")) Add(self, expression, t);
      ++at_;
    }
    // Added when complete, so expressions nested in a group or block come before the one around
    // them.
    if (self < 0) script_.expressions.push_back(expression);
    return true;
  }

  // The inside of ( ) or @( ): statements of their own in the block of the
  // statement around them (a group is no script block), whose tokens also
  // count as that statement's.
  bool Group(int self, int owner, std::vector<std::string>& expression) {
    const size_t from = at_;
    if (!Block(owner, ")")) return false;
    // The bound leaves out the closing parenthesis. For A (B (C d)), A gets B, C and d, B gets C
    // and d, and C gets d.
    for (size_t i = from; i + 1 < at_; ++i)
      if (tokens_[i].kind != Kind::kPunct) Add(self, expression, tokens_[i]);
    return true;
  }

  void Add(int self, std::vector<std::string>& expression, const PsToken& t) {
    if (self >= 0)
      script_.commands[static_cast<size_t>(self)].args.push_back(t);
    else
      expression.push_back(t.text);
  }

  // "$name = <one quoted string>" followed by the end of the statement.
  void CheckLiteral() {
    // Three tokens must remain before they are indexed below.
    if (at_ + 3 > tokens_.size()) return;
    const PsToken& var = tokens_[at_];
    const PsToken& eq = tokens_[at_ + 1];
    const PsToken& value = tokens_[at_ + 2];
    if (var.kind != Kind::kVariable || eq.kind != Kind::kWord || eq.text != "=") return;
    if (value.kind != Kind::kSingleQuoted && value.kind != Kind::kDoubleQuoted) return;
    // Anything else after the string, as in $a = 'x' + $b, means the value is not a plain literal.
    if (at_ + 3 < tokens_.size() && !Is(tokens_[at_ + 3], ";") && !Is(tokens_[at_ + 3], "}")) return;
    // A later assignment to the same name replaces the earlier value.
    script_.literals[var.text] = value.text;
  }

  std::vector<PsToken> tokens_;
  size_t at_ = 0;
  PsScript script_;
};

}  // namespace

std::vector<std::string> PsCommand::ArgTexts() const {
  std::vector<std::string> texts;
  for (const auto& a : args) texts.push_back(a.text);
  return texts;
}

std::vector<PsCommand> PsScript::Named(const std::string& name) const {
  std::vector<PsCommand> found;
  for (const auto& c : commands)
    if (c.name == name) found.push_back(c);
  return found;
}

std::vector<std::string> PsScript::CommandNames() const {
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(c.name);
  return names;
}

std::vector<std::string> PsScript::Resolved(const PsCommand& command) const {
  std::vector<std::string> texts;
  for (const auto& a : command.args) {
    // Uses the final literals of the whole script, wherever the command stands. A variable without
    // one keeps its own text, such as $x; quoted arguments are not expanded.
    auto it = a.kind == PsToken::Kind::kVariable ? literals.find(a.text) : literals.end();
    texts.push_back(it == literals.end() ? a.text : it->second);
  }
  return texts;
}

std::optional<PsScript> ParsePs(const std::string& text) {
  auto tokens = Tokens(text);
  if (!tokens) return std::nullopt;
  return Reader(std::move(*tokens)).Read();
}

}  // namespace brivel::testing
