#pragma once
// State of the registration screen at "/register": the four fields, the form rules,
// the registration flow, the success card with the recovery identifier and its copy.
#include "platform/json.h"

#include "services/service_registry.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace kestrova {



class RegisterScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isSuccess READ isSuccess NOTIFY changed)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY changed)
    Q_PROPERTY(bool obscureConfirmPassword READ obscureConfirmPassword NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString uniqueId READ uniqueId NOTIFY changed)
    Q_PROPERTY(bool hasUniqueId READ hasUniqueId NOTIFY changed)

public:
    explicit RegisterScreenState(QObject* parent = nullptr);
    ~RegisterScreenState() override;

    // The first failed rule's message, or an empty text when every rule passes.
    static QString validationMessage(const QString& username, const QString& email, const QString& password,
                                     const QString& confirmation);
    // The recovery identifier of a registration answer (top level, then "user", then
    // "uniqueID"), with the log lines that say where it was found.
    static std::optional<QString> findUniqueId(const Json& answer);

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);
    QString username() const { return m_username; }
    void setUsername(const QString& v);
    QString email() const { return m_email; }
    void setEmail(const QString& v);
    QString password() const { return m_password; }
    void setPassword(const QString& v);
    QString confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString& v);
    bool isLoading() const { return _isLoading; }
    bool isSuccess() const { return _isSuccess; }
    bool obscurePassword() const { return _obscurePassword; }
    bool obscureConfirmPassword() const { return _obscureConfirmPassword; }
    QString errorMessage() const { return _errorMessage.value_or(QString()); }
    bool hasError() const { return _errorMessage.has_value(); }
    QString uniqueId() const { return _uniqueId.value_or(QString()); }
    bool hasUniqueId() const { return _uniqueId.has_value(); }

    // Delay before returning to the login screen after a success (2 s).
    void setReturnDelay(std::chrono::milliseconds d) { m_returnDelay = d; }

    bool _validateForm();
    QCoro::Task<void> registerTask();

    Q_INVOKABLE void _register();
    Q_INVOKABLE void _copyUniqueIdToClipboard();
    Q_INVOKABLE void toggleObscurePassword();
    Q_INVOKABLE void toggleObscureConfirmPassword();
    Q_INVOKABLE void goToLogin(); // "Se connecter": replaces the location with "/login"

signals:
    void changed();
    void navigationRequested(const QString& location, bool push);
    // A message bar: kind "success" (green) or "error" (red), shown for durationMs.
    void messageRequested(const QString& text, const QString& kind, int durationMs);

private:
    QPointer<ServiceRegistry> m_registry;
    QString m_username, m_email, m_password, m_confirmPassword;
    bool _isLoading = false;
    bool _isSuccess = false;
    bool _obscurePassword = true;
    bool _obscureConfirmPassword = true;
    std::optional<QString> _errorMessage;
    std::optional<QString> _uniqueId;
    std::chrono::milliseconds m_returnDelay{2000};
};

} // namespace kestrova
