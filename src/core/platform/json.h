#pragma once
// JSON helpers over nlohmann::ordered_json (keeps key order, tells 12 from 12.0).
#include "errors.h"

#include <QString>
#include <QStringList>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrova {

using Json = nlohmann::ordered_json;

inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

// Parses JSON text; throws FormatError ("FormatException: ...") when it is not JSON.
Json parseJson(const QString& text);
Json parseJson(const QByteArray& utf8);
Json parseJson(std::string_view utf8);

// parseJson for outside text whose nesting must stay bounded (the parse tree
// costs about a hundred bytes per level): lists and maps nested deeper than
// `maxDepth` (the top-level value is at depth 0) are left out of the result.
// When the top-level value is a list, the indexes of its elements that lost
// such a part are added to `shortened`, in order; only its first `maxElements`
// elements are built (the rest are read, so the whole text is still checked,
// and dropped), and `elementCount`, when given, receives how many elements the
// text holds.
Json parseJsonBounded(std::string_view utf8, int maxDepth, std::vector<size_t>* shortened = nullptr,
                      size_t maxElements = std::numeric_limits<size_t>::max(), size_t* elementCount = nullptr);

// Serialises compactly (UTF-8, no escaping of non-ASCII).
QString dumpJson(const Json& value);

// A key is absent when the object lacks it or holds null. A non-object is treated as empty.
bool isAbsent(const Json& object, std::string_view key);
inline bool isPresent(const Json& object, std::string_view key) { return !isAbsent(object, key); }

// Typed reads. Each returns std::nullopt when the key is absent and throws
// TypeError when the value is present but of another JSON type.
std::optional<QString> optString(const Json& object, std::string_view key);
std::optional<qint64> optInt(const Json& object, std::string_view key);     // integers only: 12.0 is refused
std::optional<double> optNumber(const Json& object, std::string_view key);  // integer or real
std::optional<bool> optBool(const Json& object, std::string_view key);
std::optional<QStringList> optStringList(const Json& object, std::string_view key); // list of texts only

// The text form of any JSON value, as a dynamic language would print it:
// a text is itself, 12 -> "12", 12.0 -> "12.0", true -> "true", null -> "null",
// a list -> "[a, b]", an object -> "{k: v, ...}".
QString textForm(const Json& value);

// Human-readable name of a JSON value's type ("String", "int", "double", "bool",
// "List", "Map", "Null") for error texts.
QString jsonTypeName(const Json& value);

} // namespace kestrova
