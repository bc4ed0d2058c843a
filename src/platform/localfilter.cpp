/*
 * Parses a filter expression into a tree and tests rows against it. The constructor runs Lexer and
 * Parser and throws on bad syntax; Bind() then resolves field names to column numbers and converts
 * constants to the type of the field they face; Matches() walks the tree for one row. A filter
 * that names fields must be bound before Matches(), because until then their column is -1, which
 * would be used as a row index. Rows must have their columns in the order of the fields given to
 * Bind().
 */
#include "localfilter.h"

#include "error.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

namespace qv {
namespace {

// Being noreturn, it may end a function or a switch case that would otherwise need a return or a
// break.
[[noreturn]] void invalidFilter(const QString& reason) {
    throw Exception(QStringLiteral("Expresión de filtro no válida: ") + reason, ErrorKind::DataSet);
}

enum class TokenKind { Name, Text, Number, Operator, LeftParen, RightParen, End };

struct Token {
    TokenKind kind = TokenKind::End;
    QString text; ///< name, text constant, operator, or the number as written
    // True for names in double quotes or brackets. Such names are never keywords, so a field
    // called NOT can be written as [NOT].
    bool quotedName = false;
};

bool isNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}
// ASCII digits only, unlike isLetterOrNumber(), because std::from_chars later reads nothing else.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool fitsInt32(int64_t n) {
    return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
}

class Lexer {
  public:
    explicit Lexer(const QString& text) : m_text(text) {}

    // The list ends with one End token. The parser never steps past it, so it can read the current
    // token without a bounds check.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        for (;;) {
            skipBlanks();
            if (m_pos >= m_text.size())
                break;
            out.push_back(next());
        }
        out.push_back(Token{});
        return out;
    }

  private:
    void skipBlanks() {
        while (m_pos < m_text.size() && m_text[m_pos].unicode() <= 32)
            ++m_pos;
    }

    QChar peek(qsizetype ahead = 0) const {
        // Past the end this gives a null character, which is no digit, letter or quote, so the
        // scanning loops stop by themselves.
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : QChar();
    }

    Token next() {
        const QChar c = peek();
        if (c == QLatin1Char('('))
            return single(TokenKind::LeftParen);
        if (c == QLatin1Char(')'))
            return single(TokenKind::RightParen);
        if (c == QLatin1Char('\''))
            return quoted(QLatin1Char('\''), TokenKind::Text);
        if (c == QLatin1Char('"'))
            return quoted(QLatin1Char('"'), TokenKind::Name);
        if (c == QLatin1Char('['))
            return bracketed();
        if (isDigit(c) || (c == QLatin1Char('.') && isDigit(peek(1))))
            return number();
        // There is no arithmetic, so a sign belongs to the number after it: "Price>-5" gives a
        // name, an operator and the number "-5". The point is allowed for forms such as "-.5".
        if ((c == QLatin1Char('-') || c == QLatin1Char('+')) &&
            (isDigit(peek(1)) || peek(1) == QLatin1Char('.')))
            return number();
        if (isNameStart(c))
            return name();
        return comparison();
    }

    Token single(TokenKind kind) {
        Token t{kind, QString(m_text[m_pos]), false};
        ++m_pos;
        return t;
    }

    // A doubled quote stands for one quote inside the text: 'It''s' gives It's. Two quotes with
    // nothing between them give an empty text, since the second one is not followed by another.
    Token quoted(QChar quote, TokenKind kind) {
        QString value;
        ++m_pos;
        for (;;) {
            if (m_pos >= m_text.size())
                invalidFilter(QStringLiteral("falta cerrar un texto entre comillas"));
            const QChar c = m_text[m_pos++];
            if (c != quote) {
                value.append(c);
            } else if (peek() == quote) {
                value.append(quote);
                ++m_pos;
            } else {
                break;
            }
        }
        return Token{kind, value, kind == TokenKind::Name};
    }

    // The name runs to the first closing bracket and has no escape, so it can hold blanks, as in
    // [Unit Price], but not "]".
    Token bracketed() {
        const qsizetype end = m_text.indexOf(QLatin1Char(']'), m_pos);
        if (end < 0)
            invalidFilter(QStringLiteral("falta cerrar un nombre entre corchetes"));
        Token t{TokenKind::Name, m_text.mid(m_pos + 1, end - m_pos - 1), true};
        m_pos = end + 1;
        return t;
    }

    Token number() {
        const qsizetype start = m_pos;
        if (peek() == QLatin1Char('-') || peek() == QLatin1Char('+'))
            ++m_pos;
        // Accepts several points; a token such as "1.2.3" gets through here and is rejected in
        // numberOf().
        while (isDigit(peek()) || peek() == QLatin1Char('.'))
            ++m_pos;
        if (peek() == QLatin1Char('e') || peek() == QLatin1Char('E')) {
            ++m_pos;
            if (peek() == QLatin1Char('-') || peek() == QLatin1Char('+'))
                ++m_pos;
            while (isDigit(peek()))
                ++m_pos;
        }
        // Without this test "12abc" would be split into a number and a name. The message includes
        // the first offending character, here "12a".
        if (isNameChar(peek()))
            invalidFilter(QStringLiteral("número mal escrito cerca de '%1'")
                              .arg(m_text.mid(start, m_pos - start + 1)));
        return Token{TokenKind::Number, m_text.mid(start, m_pos - start), false};
    }

    Token name() {
        const qsizetype start = m_pos;
        // Points are part of a name, so "t.Price" is one token and is looked up whole.
        while (isNameChar(peek()) || peek() == QLatin1Char('.'))
            ++m_pos;
        return Token{TokenKind::Name, m_text.mid(start, m_pos - start), false};
    }

    Token comparison() {
        // Two-character operators come first; otherwise "<=" would be read as "<" followed by "=".
        static const char* const operators[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
        for (const char* op : operators) {
            if (QStringView(m_text).mid(m_pos).startsWith(QLatin1String(op))) {
                m_pos += static_cast<qsizetype>(qstrlen(op));
                return Token{TokenKind::Operator, QString::fromLatin1(op), false};
            }
        }
        invalidFilter(QStringLiteral("símbolo inesperado '%1'").arg(peek()));
    }

    // A reference, not a copy, so the text must outlive the lexer.
    const QString& m_text;
    qsizetype m_pos = 0;
};

enum class Compare { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual };

// Either a field, with a name and a column that stays -1 until binding, or a constant. The literal
// is kept apart from the converted value so that a later Bind() can convert it again for other
// fields.
struct Operand {
    bool isField = false;
    QString name;
    int column = -1;
    Variant literal; ///< the constant as written
    Variant value;   ///< the constant in the type of the field it is compared with
};

} // namespace

// And and Or use both children, and Not only the left one. Compare uses both operands and the
// operator; the null tests use only operand a. Parts that a kind does not use keep their defaults.
struct TLocalFilter::Node {
    enum class Kind { And, Or, Not, Compare, IsNull, IsNotNull } kind = Kind::Compare;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    Operand a;
    Operand b;
    Compare op = Compare::Equal;
};

namespace {

using Node = TLocalFilter::Node;

// Recursive descent with one method per level of precedence: OR binds loosest, then AND, NOT and
// the comparison. "a=1 OR b=2 AND c=3" is therefore read as a=1 OR (b=2 AND c=3).
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    std::unique_ptr<Node> parse() {
        auto root = orExpression();
        // A complete expression may be followed by more tokens, as in "a=1 b=2", which is an error
        // and not a second condition.
        if (current().kind != TokenKind::End)
            invalidFilter(QStringLiteral("sobra '%1'").arg(current().text));
        return root;
    }

  private:
    const Token& current() const { return m_tokens[m_pos]; }

    bool isKeyword(const char* word) const {
        const Token& t = current();
        return t.kind == TokenKind::Name && !t.quotedName &&
               t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    // Moves on only when the word matches, so callers can try one keyword after another.
    bool accept(const char* word) {
        if (!isKeyword(word))
            return false;
        ++m_pos;
        return true;
    }

    static std::unique_ptr<Node> join(Node::Kind kind, std::unique_ptr<Node> left,
                                      std::unique_ptr<Node> right) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    std::unique_ptr<Node> orExpression() {
        auto left = andExpression();
        // The loop groups to the left: "a OR b OR c", with conditions for the letters, becomes (a
        // OR b) OR c.
        while (accept("OR"))
            left = join(Node::Kind::Or, std::move(left), andExpression());
        return left;
    }

    std::unique_ptr<Node> andExpression() {
        auto left = notExpression();
        while (accept("AND"))
            left = join(Node::Kind::And, std::move(left), notExpression());
        return left;
    }

    std::unique_ptr<Node> notExpression() {
        // Calling itself allows repeated NOT. It takes in one comparison or parenthesis, so "NOT
        // a=1 AND b=2" means (NOT a=1) AND b=2.
        if (accept("NOT"))
            return join(Node::Kind::Not, notExpression(), nullptr);
        // Parentheses enclose whole conditions, not single values: "(a)=1" fails because an
        // operator is expected after "a".
        if (current().kind == TokenKind::LeftParen) {
            ++m_pos;
            auto inner = orExpression();
            if (current().kind != TokenKind::RightParen)
                invalidFilter(QStringLiteral("falta ')'"));
            ++m_pos;
            return inner;
        }
        return comparison();
    }

    // Either side may be a field or a constant, so "5 < Price" is as valid as "Price > 5".
    std::unique_ptr<Node> comparison() {
        auto node = std::make_unique<Node>();
        node->a = operand();
        if (accept("IS")) {
            node->kind = accept("NOT") ? Node::Kind::IsNotNull : Node::Kind::IsNull;
            if (!accept("NULL"))
                invalidFilter(QStringLiteral("se esperaba NULL después de IS"));
            return node;
        }
        if (current().kind != TokenKind::Operator)
            invalidFilter(QStringLiteral("se esperaba un operador de comparación después de '%1'")
                              .arg(m_tokens[m_pos - 1].text));
        node->kind = Node::Kind::Compare;
        node->op = compareOf(current().text);
        ++m_pos;
        node->b = operand();
        return node;
    }

    static Compare compareOf(const QString& op) {
        if (op == QLatin1String("="))
            return Compare::Equal;
        if (op == QLatin1String("<>") || op == QLatin1String("!="))
            return Compare::NotEqual;
        if (op == QLatin1String("<"))
            return Compare::Less;
        if (op == QLatin1String(">"))
            return Compare::Greater;
        if (op == QLatin1String("<="))
            return Compare::LessOrEqual;
        // Only ">=" is left among the operators that the lexer produces.
        return Compare::GreaterOrEqual;
    }

    Operand operand() {
        const Token t = current();
        Operand o;
        switch (t.kind) {
        case TokenKind::Text:
            o.literal = Variant::FromString(t.text);
            break;
        case TokenKind::Number:
            o.literal = numberOf(t.text);
            break;
        case TokenKind::Name:
            // isKeyword() looks at the current token, which is still this one because the position
            // moves only after the switch.
            if (isKeyword("TRUE") || isKeyword("FALSE")) {
                o.literal = Variant::FromBool(isKeyword("TRUE"));
            } else if (isKeyword("AND") || isKeyword("OR") || isKeyword("NOT") || isKeyword("IS") ||
                       isKeyword("NULL")) {
                invalidFilter(
                    QStringLiteral("se esperaba un campo o un valor en lugar de '%1'").arg(t.text));
            } else {
                o.isField = true;
                o.name = t.text;
            }
            break;
        case TokenKind::End:
            invalidFilter(QStringLiteral("la expresión termina antes de tiempo"));
        default:
            invalidFilter(
                QStringLiteral("se esperaba un campo o un valor en lugar de '%1'").arg(t.text));
        }
        ++m_pos;
        // Gives the constant a usable value even before binding.
        o.value = o.literal;
        return o;
    }

    static Variant numberOf(const QString& text) {
        const QByteArray latin = text.toLatin1();
        // std::from_chars accepts a leading minus but no plus, so the plus is skipped.
        const char* begin = latin.constData() + (latin.startsWith('+') ? 1 : 0);
        const char* end = latin.constData() + latin.size();
        const bool integral = !latin.contains('.') && !latin.contains('e') && !latin.contains('E');
        // Takes the narrowest type that fits: "5" is 32-bit, "2147483648" is 64-bit, and an
        // integer too large for 64 bits falls through to double.
        if (integral) {
            int64_t n = 0;
            const auto r = std::from_chars(begin, end, n);
            if (r.ec == std::errc() && r.ptr == end)
                return fitsInt32(n) ? Variant::FromInt32(static_cast<int32_t>(n))
                                    : Variant::FromInt64(n);
        }
        double d = 0;
        const auto r = std::from_chars(begin, end, d);
        // Also rejects leftovers, as in "1.2.3", and values beyond the range of a double, such as
        // "1e999".
        if (r.ec != std::errc() || r.ptr != end)
            invalidFilter(QStringLiteral("número mal escrito '%1'").arg(text));
        return Variant::FromDouble(d);
    }

    std::vector<Token> m_tokens;
    size_t m_pos = 0;
};

void bindOperand(Operand& o, const TFields& fields) {
    if (!o.isField)
        return;
    o.column = fields.IndexOf(o.name);
    if (o.column < 0)
        invalidFilter(QStringLiteral("el campo '%1' no existe").arg(o.name));
}

void convertConstant(Operand& constant, const Operand& field, const TFields& fields) {
    if (constant.isField)
        return;
    // Starts again from the literal, so binding twice does not convert an already converted value.
    // Between two constants this is the final value.
    constant.value = constant.literal;
    if (!field.isField)
        return;
    const TField& f = fields[field.column];
    try {
        constant.value = f.Coerce(constant.literal);
    } catch (const Exception& e) {
        // Rethrown as a filter error, so the message names both the value and the field.
        invalidFilter(QStringLiteral("el valor '%1' no sirve para el campo '%2' (%3)")
                          .arg(VarToStr(constant.literal), f.FieldName(), e.message()));
    }
}

void bindNode(Node& node, const TFields& fields) {
    if (node.left)
        bindNode(*node.left, fields);
    if (node.right)
        bindNode(*node.right, fields);
    if (node.kind != Node::Kind::Compare && node.kind != Node::Kind::IsNull &&
        node.kind != Node::Kind::IsNotNull)
        return;
    // Both operands are bound before either conversion, because convertConstant() needs the column
    // of the opposite field.
    bindOperand(node.a, fields);
    bindOperand(node.b, fields);
    convertConstant(node.a, node.b, fields);
    convertConstant(node.b, node.a, fields);
}

// Gathers each column once, in order of first appearance from left to right: "b=1 AND a=2 AND b>0"
// gives the columns of b and a. Inner nodes add nothing, as their default operands are no fields.
void collectColumns(const Node& node, std::vector<int>& columns) {
    if (node.left)
        collectColumns(*node.left, columns);
    if (node.right)
        collectColumns(*node.right, columns);
    for (const Operand* o : {&node.a, &node.b}) {
        if (o->isField && o->column >= 0 &&
            std::find(columns.begin(), columns.end(), o->column) == columns.end())
            columns.push_back(o->column);
    }
}

// Returns a reference into the row or the tree, so both must outlive its use. The column is not
// checked against the size of the row.
const Variant& valueOf(const Operand& o, const TRow& row) {
    return o.isField ? row[static_cast<size_t>(o.column)] : o.value;
}

bool holds(Compare op, VarCompare result) {
    switch (op) {
    case Compare::Equal:
        return result == VarCompare::Equal;
    case Compare::NotEqual:
        // True for every result other than Equal, whereas the ordering operators each require a
        // particular result.
        return result != VarCompare::Equal;
    case Compare::Less:
        return result == VarCompare::LessThan;
    case Compare::Greater:
        return result == VarCompare::GreaterThan;
    case Compare::LessOrEqual:
        return result == VarCompare::LessThan || result == VarCompare::Equal;
    case Compare::GreaterOrEqual:
        return result == VarCompare::GreaterThan || result == VarCompare::Equal;
    }
    return false;
}

bool compare(const Node& node, const TRow& row, bool caseInsensitive) {
    const Variant& a = valueOf(node.a, row);
    const Variant& b = valueOf(node.b, row);
    // A missing value makes every comparison false, including "<>"; only the IS tests can find it.
    if (a.isEmptyOrNull() || b.isEmptyOrNull())
        return false;
    // Upper-casing applies only when both sides are text; other pairs are compared as they are.
    if (caseInsensitive && a.isText() && b.isText())
        return holds(node.op, VarCompareValue(Variant::FromString(a.toString().toUpper()),
                                              Variant::FromString(b.toString().toUpper())));
    return holds(node.op, VarCompareValue(a, b));
}

bool evaluate(const Node& node, const TRow& row, bool caseInsensitive) {
    switch (node.kind) {
    case Node::Kind::And:
        return evaluate(*node.left, row, caseInsensitive) &&
               evaluate(*node.right, row, caseInsensitive);
    case Node::Kind::Or:
        return evaluate(*node.left, row, caseInsensitive) ||
               evaluate(*node.right, row, caseInsensitive);
    case Node::Kind::Not:
        // Logic has two values: for a null Price, "Price = 5" is false and so "NOT Price = 5" is
        // true, while "Price <> 5" is false.
        return !evaluate(*node.left, row, caseInsensitive);
    case Node::Kind::IsNull:
        return valueOf(node.a, row).isEmptyOrNull();
    case Node::Kind::IsNotNull:
        return !valueOf(node.a, row).isEmptyOrNull();
    case Node::Kind::Compare:
        return compare(node, row, caseInsensitive);
    }
    return false;
}

} // namespace

TLocalFilter::TLocalFilter(const QString& text) {
    // The temporary lexer lives only within this statement, while the text is still there. The
    // parser receives the tokens by value.
    m_root = Parser(Lexer(text).tokens()).parse();
}

// Defined here because Node is complete only in this file, and deleting a node through
// std::unique_ptr needs the complete type.
TLocalFilter::~TLocalFilter() = default;

void TLocalFilter::Bind(const TFields& fields) {
    // If this throws, some nodes may already be bound to the new fields while m_columns still
    // lists the old ones, so a successful Bind() is needed before matching again.
    bindNode(*m_root, fields);
    m_columns.clear();
    collectColumns(*m_root, m_columns);
}

bool TLocalFilter::Matches(const TRow& row, bool caseInsensitive) const {
    return evaluate(*m_root, row, caseInsensitive);
}

} // namespace qv
