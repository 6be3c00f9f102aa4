#pragma once
// State of the sign-in screen at "/login": the two fields, "Se souvenir de moi",
// validation and the sign-in flow. The QML screen lays this out and forwards events.
#include "services/service_registry.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrova {



class LoginScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString identifierError READ identifierError NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY changed)
    Q_PROPERTY(bool rememberMe READ rememberMe WRITE setRememberMe NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)

public:
    explicit LoginScreenState(QObject* parent = nullptr);
    ~LoginScreenState() override;

    // Field rules, in order; an empty text when the value passes.
    static QString validateIdentifier(const QString& identifier);
    static QString validatePassword(const QString& password);

    ServiceRegistry* registry() const { return m_registry; }
    // Setting the registry the first time runs `_loadRememberMeState`.
    void setRegistry(ServiceRegistry* registry);

    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& v);
    QString password() const { return m_password; }
    void setPassword(const QString& v);
    QString identifierError() const { return m_identifierError; }
    QString passwordError() const { return m_passwordError; }
    bool isLoading() const { return _isLoading; }
    bool obscurePassword() const { return _obscurePassword; }
    bool rememberMe() const { return _rememberMe; }
    void setRememberMe(bool v);
    QString errorMessage() const { return _errorMessage.value_or(QString()); }
    bool hasError() const { return _errorMessage.has_value(); }

    QCoro::Task<void> _loadRememberMeState();
    // The "Se connecter" flow.
    QCoro::Task<void> loginTask();

    Q_INVOKABLE void _login();
    Q_INVOKABLE void toggleObscurePassword();
    Q_INVOKABLE void forgotPassword(); // pushes "/reset-password"
    Q_INVOKABLE void goToRegister();   // pushes "/register"

signals:
    void changed();
    // push: put the location on top of this screen; otherwise replace the location.
    void navigationRequested(const QString& location, bool push);

private:
    bool _validate();

    QPointer<ServiceRegistry> m_registry;
    QString m_identifier;
    QString m_password;
    QString m_identifierError;
    QString m_passwordError;
    bool _isLoading = false;
    bool _obscurePassword = true;
    bool _rememberMe = false;
    std::optional<QString> _errorMessage;
    bool m_loaded = false;
};

} // namespace kestrova
