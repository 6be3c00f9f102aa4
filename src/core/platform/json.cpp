#include "json.h"

#include <QLocale>
#include <cmath>
#include <cstdio>

namespace kestrova {

Json parseJson(std::string_view utf8)
{
    try {
        return Json::parse(utf8.begin(), utf8.end());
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
[[noreturn]] void typeError(const Json& v, const char* expected, std::string_view key)
{
    throw TypeError(QStringLiteral("type '%1' is not a subtype of type '%2' (key \"%3\")")
                        .arg(jsonTypeName(v), QLatin1String(expected),
                             QString::fromUtf8(key.data(), qsizetype(key.size()))));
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
    if (v.is_number_integer())
        return v.get<qint64>();
    if (v.is_number_unsigned())
        return qint64(v.get<quint64>());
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
QString doubleText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (d == std::floor(d) && std::fabs(d) < 1e21) {
        // Whole numbers keep one decimal: 12.0
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", d);
        return QString::fromLatin1(buf);
    }
    // Shortest text that reads back to the same double.
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}
} // namespace

QString textForm(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::string: return qs(v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return QString::number(v.get<qint64>());
    case Json::value_t::number_unsigned: return QString::number(v.get<quint64>());
    case Json::value_t::number_float: return doubleText(v.get<double>());
    case Json::value_t::boolean: return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::array: {
        QStringList parts;
        for (const Json& e : v)
            parts.append(textForm(e));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
        QStringList parts;
        for (auto it = v.begin(); it != v.end(); ++it)
            parts.append(qs(it.key()) + QStringLiteral(": ") + textForm(it.value()));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default: return QString();
    }
}

} // namespace kestrova
