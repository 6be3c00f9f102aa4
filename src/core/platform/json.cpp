#include "json.h"

#include <QLocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace kestrova {

namespace {
constexpr int kMaxJsonDepth = 256;
} // namespace

Json parseJson(std::string_view utf8)
{
    // Nothing this program reads nests deeply; a value nested without bound would make
    // every later walk over it (printing it in a log line, converting it) recurse until
    // the stack runs out. Such a text is refused like any other malformed one.
    const Json::parser_callback_t bounded = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= kMaxJsonDepth)
            throw FormatError(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
        return true;
    };
    try {
        return Json::parse(utf8.begin(), utf8.end(), bounded);
    } catch (const Json::parse_error& e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }
}

Json parseJsonBounded(std::string_view utf8, int maxDepth, std::vector<size_t>* shortened, size_t maxElements,
                      size_t* elementCount)
{
    using Event = Json::parse_event_t;
    // Elements of the top-level list are counted where they begin: a list or
    // map left out gets no end event.
    bool list = false;      // the top-level value is a list
    size_t begun = 0;       // its elements begun so far
    bool marked = false;    // the current one already reported as shortened
    const Json::parser_callback_t keep = [&](int depth, Event event, Json&) {
        const bool start = event == Event::object_start || event == Event::array_start;
        if (depth == 0 && event == Event::array_start)
            list = true;
        if (depth == 1 && list && (start || event == Event::value)) {
            ++begun;
            marked = false;
            if (begun > maxElements)
                return false; // read, but not built
        }
        if (start && depth > maxDepth) {
            if (list && !marked && shortened)
                shortened->push_back(begun - 1);
            marked = true;
            return false; // read, but not built
        }
        return true;
    };
    if (elementCount)
        *elementCount = 0;
    try {
        Json result = Json::parse(utf8.begin(), utf8.end(), keep);
        if (elementCount)
            *elementCount = begun;
        return result;
    } catch (const Json::parse_error& e) {
        throw FormatError(QString::fromUtf8(e.what()));
    }
}

Json parseJson(const QByteArray& utf8)
{
    return parseJson(std::string_view(utf8.constData(), size_t(utf8.size())));
}

Json parseJson(const QString& text) { return parseJson(text.toUtf8()); }

QString dumpJson(const Json& value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool isAbsent(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return true;
    auto it = object.find(key);
    return it == object.end() || it->is_null();
}

QString jsonTypeName(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::string: return QStringLiteral("String");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return QStringLiteral("int");
    case Json::value_t::number_float: return QStringLiteral("double");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::array: return QStringLiteral("List<dynamic>");
    case Json::value_t::object: return QStringLiteral("_Map<String, dynamic>");
    case Json::value_t::null: return QStringLiteral("Null");
    default: return QStringLiteral("dynamic");
    }
}

namespace {
[[noreturn]] void typeError(const QString& actual, const char* expected, std::string_view key)
{
    throw TypeError(QStringLiteral("type '%1' is not a subtype of type '%2' (key \"%3\")")
                        .arg(actual, QLatin1String(expected), QString::fromUtf8(key.data(), qsizetype(key.size()))));
}
[[noreturn]] void typeError(const Json& v, const char* expected, std::string_view key)
{
    typeError(jsonTypeName(v), expected, key);
}
} // namespace

std::optional<QString> optString(const Json& object, std::string_view key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const Json& v = *object.find(key);
    if (!v.is_string())
        typeError(v, "String?", key);
    return qs(v.get_ref<const std::string&>());
}

std::optional<qint64> optInt(const Json& object, std::string_view key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const Json& v = *object.find(key);
    if (v.is_number_unsigned()) { // (is_number_integer() holds for these too)
        // Above the 64-bit integer range: a number, but not an int.
        const quint64 u = v.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            typeError(QStringLiteral("double"), "int?", key);
        return qint64(u);
    }
    if (v.is_number_integer())
        return v.get<qint64>();
    typeError(v, "int?", key);
}

std::optional<double> optNumber(const Json& object, std::string_view key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const Json& v = *object.find(key);
    if (!v.is_number())
        typeError(v, "num?", key);
    return v.get<double>();
}

std::optional<bool> optBool(const Json& object, std::string_view key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const Json& v = *object.find(key);
    if (!v.is_boolean())
        typeError(v, "bool?", key);
    return v.get<bool>();
}

std::optional<QStringList> optStringList(const Json& object, std::string_view key)
{
    if (isAbsent(object, key))
        return std::nullopt;
    const Json& v = *object.find(key);
    if (!v.is_array())
        typeError(v, "List<dynamic>?", key);
    QStringList out;
    out.reserve(qsizetype(v.size()));
    for (const Json& e : v) {
        if (!e.is_string())
            typeError(e, "String", key);
        out.append(qs(e.get_ref<const std::string&>()));
    }
    return out;
}

namespace {
std::string doubleText(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    if (d == std::floor(d) && std::fabs(d) < 1e21) {
        // Whole numbers keep one decimal: 12.0
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", d);
        return buf;
    }
    // Shortest text that reads back to the same double.
    return QString::number(d, 'g', QLocale::FloatingPointShortest).toStdString();
}

// The text form of a scalar (not a list or a map).
void appendScalar(std::string& out, const Json& v)
{
    switch (v.type()) {
    case Json::value_t::string: out += v.get_ref<const std::string&>(); break;
    case Json::value_t::number_integer: out += std::to_string(v.get<qint64>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<quint64>()); break;
    case Json::value_t::number_float: out += doubleText(v.get<double>()); break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::null: out += "null"; break;
    default: break;
    }
}
} // namespace

QString textForm(const Json& value)
{
    // Lists and maps nest as deep as the input does: walk them with an
    // explicit stack, writing into one buffer.
    struct Frame {
        const Json* container;
        size_t next; // index of the next element or entry
    };
    std::string out;
    std::vector<Frame> stack;
    auto visit = [&](const Json& v) {
        if (v.is_array()) {
            out.push_back('[');
            stack.push_back({&v, 0});
        } else if (v.is_object()) {
            out.push_back('{');
            stack.push_back({&v, 0});
        } else {
            appendScalar(out, v);
        }
    };
    visit(value);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Json& c = *f.container;
        const bool isList = c.is_array();
        if (f.next >= c.size()) {
            out.push_back(isList ? ']' : '}');
            stack.pop_back();
            continue;
        }
        if (f.next > 0)
            out += ", ";
        const size_t i = f.next++;
        if (isList) {
            visit(c[i]);
        } else {
            const auto& entry = *(c.get_ref<const Json::object_t&>().begin() + std::ptrdiff_t(i));
            out += entry.first;
            out += ": ";
            visit(entry.second); // may grow the stack: `f` is not used after this
        }
    }
    return QString::fromStdString(out);
}

} // namespace kestrova
