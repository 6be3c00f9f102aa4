/*
 * Declares the QObject a QML page binds to for the password reset: every property notifies through
 * the single changed() signal, so any update makes the page re-read all of them. Plain QString
 * fields hold what the user types, while std::optional fields hold what the server confirmed and
 * read as empty text until set. The three tasks can be awaited directly or started through their
 * Q_INVOKABLE wrappers.
 */
#pragma once
// State of the four-step password reset at "/reset-password": request a code by e-mail,
// check the code, choose a new password, confirmation.
#include "services/service_registry.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>

namespace kestrova {



class ResetPasswordScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(int currentStep READ currentStep NOTIFY changed)
    Q_PROPERTY(int shownStep READ shownStep NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY changed)
    Q_PROPERTY(bool obscureConfirmPassword READ obscureConfirmPassword NOTIFY changed)
    Q_PROPERTY(QString verifiedEmail READ verifiedEmail NOTIFY changed)
    Q_PROPERTY(QString username READ username NOTIFY changed)

public:
    explicit ResetPasswordScreenState(QObject* parent = nullptr);
    ~ResetPasswordScreenState() override;

    // Step-1 rule on the trimmed e-mail; empty text when it passes.
    static QString emailError(const QString& trimmedEmail);
    // Step-3 rules on the new password and its confirmation (as typed).
    static QString passwordError(const QString& password, const QString& confirmation);
    // Keeps the digits of a typed or pasted code, at most 6 of them.
    static QString filterCode(const QString& text);

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);

    int currentStep() const { return _currentStep; }
    // Steps outside 1 to 4 show step 1, since _goToStep stores any number.
    int shownStep() const { return (_currentStep >= 1 && _currentStep <= 4) ? _currentStep : 1; }
    QString email() const { return m_email; }
    void setEmail(const QString& v);
    QString code() const { return m_code; }
    void setCode(const QString& v); // filtered: digits only, at most 6
    QString newPassword() const { return m_newPassword; }
    void setNewPassword(const QString& v);
    QString confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString& v);
    bool isLoading() const { return _isLoading; }
    // hasError tells "no error" from an error, while errorMessage reads as empty text when none is
    // set.
    QString errorMessage() const { return _errorMessage.value_or(QString()); }
    bool hasError() const { return _errorMessage.has_value(); }
    bool obscurePassword() const { return _obscurePassword; }
    bool obscureConfirmPassword() const { return _obscureConfirmPassword; }
    // Empty until step 1 has been accepted by the server.
    QString verifiedEmail() const { return _verifiedEmail.value_or(QString()); }
    QString username() const { return _username.value_or(QString()); }

    // Wait between an accepted reset and the test sign-in (500 ms).
    void setTestSignInDelay(std::chrono::milliseconds d) { m_testDelay = d; }

    // Exposed to QML so the page can switch steps itself; it also clears the error.
    Q_INVOKABLE void _goToStep(int n);
    QCoro::Task<void> requestResetTask();
    QCoro::Task<void> verifyCodeTask();
    QCoro::Task<void> resetPasswordTask();

    Q_INVOKABLE void _requestResetByEmail();
    Q_INVOKABLE void _verifyResetCode();
    Q_INVOKABLE void _resetPassword();
    Q_INVOKABLE void _goToLogin();
    Q_INVOKABLE void toggleObscurePassword();
    Q_INVOKABLE void toggleObscureConfirmPassword();

signals:
    void changed();
    // push is false in the only emit of this class, the one to "/login".
    void navigationRequested(const QString& location, bool push);

private:
    bool begin();
    void fail(const QString& message);

    // A QPointer, so a registry destroyed elsewhere reads as null instead of dangling.
    QPointer<ServiceRegistry> m_registry;
    int _currentStep = 1;
    QString m_email, m_code, m_newPassword, m_confirmPassword;
    bool _isLoading = false;
    // Unset means no error; fail() sets it, while begin() and _goToStep() reset it.
    std::optional<QString> _errorMessage;
    bool _obscurePassword = true;
    bool _obscureConfirmPassword = true;
    std::optional<QString> _verifiedEmail;
    // Set only once the server accepted the code, and sent with the new password.
    std::optional<QString> _verifiedCode;
    std::optional<QString> _username;
    // Default pause before the test sign-in; setTestSignInDelay replaces it.
    std::chrono::milliseconds m_testDelay{500};
};

} // namespace kestrova
