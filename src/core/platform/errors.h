#pragma once
// Error types shared by every layer.
#include <QString>
#include <exception>
#include <string>

namespace kestrova {

// Base of the program's own errors. toString() is the text form that logs and
// screens show; what() gives the same text in UTF-8.
class Error : public std::exception {
public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}
    virtual QString toString() const { return m_text; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

protected:
    void setText(QString text)
    {
        m_text = std::move(text);
        m_utf8 = m_text.toStdString();
    }

private:
    QString m_text;
    std::string m_utf8;
};

// A failure carrying a French message for the user. Text form: "Exception: " + message.
class MessageError : public Error {
public:
    explicit MessageError(const QString& message)
        : Error(QStringLiteral("Exception: ") + message), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A JSON value of the wrong type, or a value that cannot be read (date, number...).
class TypeError : public Error {
public:
    using Error::Error;
};

// Malformed data (JSON that does not parse, an invalid date text...).
// Text form starts with "FormatException: ".
class FormatError : public Error {
public:
    explicit FormatError(const QString& detail)
        : Error(QStringLiteral("FormatException: ") + detail) {}
};

// Text form of any exception, as logs and screens show it.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr e);

} // namespace kestrova
