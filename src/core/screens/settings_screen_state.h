#pragma once
// State of the settings page at "/settings": the signed-in user and sign-out, the
// auto-login switch with its password dialog, the theme carousel (applying a theme saves
// it and hands it to the theme layer at once) and the "À propos" values. The QML page lays
// it out and forwards events.
#include "library/theme_carousel.h"
#include "screens/download_folder_setting.h"
#include "navigation/routes.h"
#include "services/service_registry.h"
#include "theme/app_theme.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QVariantList>

namespace kestrova {

class SettingsScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(kestrova::ThemeLayer* themeLayer READ themeLayer WRITE setThemeLayer NOTIFY changed)
    // The window's router: the sign-out reaches "/login" through it when the home shell took
    // the page down while the sign-out ran (the shell shows only a spinner then).
    Q_PROPERTY(kestrova::AppRouter* router READ router WRITE setRouter NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
    // "N positions en attente de synchronisation"; empty when no position waits.
    Q_PROPERTY(QString pendingSyncText READ pendingSyncText NOTIFY changed)
    Q_PROPERTY(bool autoLogin READ autoLogin NOTIFY changed)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY changed)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY changed)
    Q_PROPERTY(int themeIndex READ themeIndex NOTIFY changed)
    // The carousel's scroll position, in pages (0 = first card).
    Q_PROPERTY(double carouselPosition READ carouselPosition NOTIFY carouselMoved)
    Q_PROPERTY(QVariantList themeCards READ themeCards CONSTANT)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString developerCredit READ developerCredit CONSTANT)
    // The "Dossier des téléchargements" row (a DownloadFolderSetting).
    Q_PROPERTY(QObject* downloadFolder READ downloadFolderObject CONSTANT)

public:
    explicit SettingsScreenState(QObject* parent = nullptr);
    ~SettingsScreenState() override;

    static constexpr int kCarouselAnimationMs = 300;

    ServiceRegistry* registry() const { return m_registry; }
    AppRouter* router() const { return m_router; }
    void setRouter(AppRouter* router)
    {
        if (m_router == router)
            return;
        m_router = router;
        emit changed();
    }
    void setRegistry(ServiceRegistry* registry);
    QString pendingSyncText() const;
    static QString pendingSyncText(int count);
    ThemeLayer* themeLayer() const { return m_themeLayer; }
    void setThemeLayer(ThemeLayer* layer);

    QString userName() const;
    QString userEmail() const;
    bool autoLogin() const;
    QString passwordError() const { return m_passwordError; }
    bool obscurePassword() const { return m_obscurePassword; }
    int themeIndex() const;
    double carouselPosition() const { return m_position; }
    static QVariantList themeCards() { return themes::cardsVariant(); }
    QString version() const;
    QString developerCredit() const;

    DownloadFolderSetting* downloadFolder() const { return m_downloadFolder; }
    QObject* downloadFolderObject() const { return m_downloadFolder; }

    // The password field's rule: "" when it passes.
    static QString validatePassword(const QString& password);

    // After the page's first frame: the carousel jumps to the stored theme's card.
    Q_INVOKABLE void _onFirstFrame();

    // The "Auto-connexion" switch.
    Q_INVOKABLE void setAutoLoginSwitch(bool on);
    QCoro::Task<void> toggleAutoLogin(bool on);
    // The save-credentials dialog: "Confirmer" (false, with `passwordError`, when the field
    // fails its rule; the dialog then stays open), "Annuler", and its opening.
    Q_INVOKABLE bool confirmSaveCredentials(const QString& password);
    QCoro::Task<void> saveCredentials(QString password);
    Q_INVOKABLE void cancelSaveCredentials();
    // The dialog opens with an empty, hidden field and no error.
    Q_INVOKABLE void resetPasswordError();
    // The dialog has closed, whichever way ("Confirmer", "Annuler", a click outside,
    // Escape): its error and the eye go back to their start, and the auto-login flag stays
    // as it is (on, after a click outside, with nothing saved). The page empties the field.
    Q_INVOKABLE void saveCredentialsDialogClosed();
    Q_INVOKABLE void toggleObscurePassword();

    // "Se déconnecter".
    Q_INVOKABLE void logout();
    QCoro::Task<void> logoutTask();

    // "Thème suivant" and "Thème précédent": apply the neighbouring theme (with wrap-around)
    // and scroll the carousel to it.
    Q_INVOKABLE void nextTheme();
    Q_INVOKABLE void previousTheme();
    // The mouse wheel and the arrow keys: scroll the carousel one card (no wrap-around).
    Q_INVOKABLE void stepCarousel(int delta);
    // The carousel was moved by the user (a drag or a flick), to `position`.
    Q_INVOKABLE void carouselScrolled(double position);
    // The user let go of it: it comes to rest on the nearest card.
    Q_INVOKABLE void settleCarousel();

    bool isCarouselAnimating() const;
    // Theme applications asked for and not yet ended.
    bool isApplyingTheme() const { return m_applying || !m_pending.isEmpty(); }
    // The card the buttons count from: the one the carousel is heading for, else the last
    // one asked for while applications are still queued, else the stored index. (The
    // stored index lags behind a queue that waits for slow writes: counting from it, two
    // quick presses could ask for the same card twice.)
    int requestedThemeIndex() const;

signals:
    void changed();
    void carouselMoved();
    void carouselAnimationFinished();
    void navigationRequested(const QString& location, bool push);
    // kind: "info", "error" or "success"; durationMs 0 for the default 4 seconds.
    void messageRequested(const QString& text, const QString& kind, int durationMs);
    void saveCredentialsDialogRequested();
    // A theme application has ended (saved, then handed to the theme layer).
    void themeApplied(int index);

private:
    struct Application {
        int index;
        bool logAfter;
    };
    // jump: no animation between the old and the new position, so only the page landed on
    // is reported.
    void setPosition(double position, bool jump = false);
    // A page change reported by the carousel: apply it, then log.
    void _onPageChanged(int page);
    void animateTo(int page);
    // Applying a theme: save it, then hand it to the theme layer. Applications run one
    // after the other, in the order asked.
    void enqueue(int index, bool logAfter);
    QCoro::Task<void> runApplications();
    void reportError(const std::exception& e);

    QPointer<ServiceRegistry> m_registry;
    QPointer<AppRouter> m_router;
    QPointer<ThemeLayer> m_themeLayer;
    QList<QMetaObject::Connection> m_subscriptions;
    QString m_passwordError;
    bool m_obscurePassword = true;
    double m_position = 0;
    themes::PageReporter m_reporter;
    QVariantAnimation* m_animation = nullptr;
    int m_animationTarget = 0;
    int m_lastRequested = 0; // the index of the last application asked for
    bool m_configuringAnimation = false;
    QList<Application> m_pending;
    bool m_applying = false;
    DownloadFolderSetting* m_downloadFolder = nullptr;
};

} // namespace kestrova
