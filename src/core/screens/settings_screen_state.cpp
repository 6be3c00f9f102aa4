/*
 * Backs the settings page by reading user, auto-login, theme and version values from the
 * registry's services on demand, and re-emitting changed() when the auth, settings, version or
 * progress-sync service signals. Auto-login and sign-out run as QCoro tasks that check a QPointer
 * to this object after awaits. The carousel keeps a fractional scroll position that a
 * QVariantAnimation moves between cards; the page reporter turns positions into page numbers, and
 * these and the theme buttons queue theme applications. runApplications drains that queue one
 * entry at a time, saving each index before handing it to the theme layer.
 */
#include "settings_screen_state.h"

#include "platform/build_config.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/auth_service.h"
#include "services/progress_sync.h"
#include "services/settings_service.h"
#include "services/storage_service.h"
#include "services/version_service.h"

#include <QEasingCurve>
#include <QPointF>
#include <cmath>

namespace kestrova {

namespace {
// The "ease in, ease out" curve of the carousel and of the indicator dots.
QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}
} // namespace

SettingsScreenState::SettingsScreenState(QObject* parent) : QObject(parent)
{
    m_downloadFolder = new DownloadFolderSetting(this);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kCarouselAnimationMs);
    m_animation->setEasingCurve(easeInOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) {
                // While animateTo reconfigures the stopped animation it may report values that are
                // no carousel position; the flag drops them.
                if (!m_configuringAnimation)
                    setPosition(v.toDouble());
            });
    connect(m_animation, &QVariantAnimation::finished, this, [this]() {
        // The position ends on the exact integer target; setPosition ignores it when the last
        // frame already landed there.
        setPosition(m_animationTarget);
        emit carouselAnimationFinished();
    });
}

SettingsScreenState::~SettingsScreenState()
{
    // Stops the animation while the members its handlers use still exist; the animation object is
    // deleted later as a child.
    m_animation->stop();
}

void SettingsScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    // Connections to the previous registry's services are dropped first, so an old service no
    // longer triggers changed().
    for (const auto& c : m_subscriptions)
        disconnect(c);
    m_subscriptions.clear();
    m_registry = registry;
    if (registry) {
        // The profile follows sign-in changes; the dots and the version follow their services.
        if (AuthService* auth = registry->auth())
            m_subscriptions << connect(auth, &AuthService::changed, this, &SettingsScreenState::changed);
        if (SettingsService* settings = registry->settingsService())
            m_subscriptions << connect(settings, &SettingsService::changed, this, &SettingsScreenState::changed);
        if (VersionService* version = registry->versionService())
            m_subscriptions << connect(version, &VersionService::changed, this, &SettingsScreenState::changed);
        if (ProgressSync* sync = registry->progressSync())
            m_subscriptions << connect(sync, &ProgressSync::pendingChanged, this, &SettingsScreenState::changed);
    }
    m_downloadFolder->setQueue(registry ? registry->downloads() : nullptr);
    emit changed();
}

// Zero or a negative count gives empty text, 1 the singular phrase, and 3 gives "3 positions en
// attente de synchronisation".
QString SettingsScreenState::pendingSyncText(int count)
{
    if (count <= 0)
        return {};
    return count == 1 ? QStringLiteral("1 position en attente de synchronisation")
                      : QString::number(count) + QStringLiteral(" positions en attente de synchronisation");
}

QString SettingsScreenState::pendingSyncText() const
{
    const ProgressSync* sync = m_registry ? m_registry->progressSync() : nullptr;
    return pendingSyncText(sync ? sync->pendingCount() : 0);
}

void SettingsScreenState::setThemeLayer(ThemeLayer* layer)
{
    if (m_themeLayer == layer)
        return;
    m_themeLayer = layer;
    emit changed();
}

QString SettingsScreenState::userName() const
{
    AuthService* auth = m_registry ? m_registry->auth() : nullptr;
    if (auth && auth->user())
        return auth->user()->username;
    return QStringLiteral("Utilisateur");
}

QString SettingsScreenState::userEmail() const
{
    AuthService* auth = m_registry ? m_registry->auth() : nullptr;
    if (auth && auth->user())
        return auth->user()->email;
    return BuildConfig::instance().placeholderEmail;
}

bool SettingsScreenState::autoLogin() const
{
    StorageService* storage = m_registry ? m_registry->storage() : nullptr;
    if (!storage)
        return false;
    // A read failure is logged and reads as off instead of throwing out of a QML property read.
    try {
        return storage->getAutoLogin();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Auto-connexion illisible: ") + errorText(e));
        return false;
    }
}

int SettingsScreenState::themeIndex() const
{
    SettingsService* settings = m_registry ? m_registry->settingsService() : nullptr;
    return settings ? settings->themeIndex() : 0;
}

QString SettingsScreenState::version() const { return BuildConfig::instance().version; }

QString SettingsScreenState::developerCredit() const { return BuildConfig::instance().developerCredit; }

QString SettingsScreenState::validatePassword(const QString& password)
{
    return password.isEmpty() ? QStringLiteral("Veuillez entrer votre mot de passe") : QString();
}

void SettingsScreenState::reportError(const std::exception& e)
{
    const QString text = errorText(e);
    logLine(QStringLiteral("❌ Erreur des paramètres de connexion: ") + text);
    emit messageRequested(text, QStringLiteral("error"), 0);
}

// ---- Auto-login ----------------------------------------------------------------------

void SettingsScreenState::setAutoLoginSwitch(bool on)
{
    // The task is started without being awaited; it runs up to its first suspension before control
    // returns here.
    toggleAutoLogin(on);
    // The store holds the new flag at once: the switch follows before the rest of the flow.
    emit changed();
}

QCoro::Task<void> SettingsScreenState::toggleAutoLogin(bool on)
{
    QPointer<SettingsScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    try {
        if (!registry || !registry->storage())
            throw Error(QStringLiteral("Services indisponibles"));
        StorageService* storage = registry->storage();
        // Turning on asks the page for the password dialog only when someone is signed in and no
        // credentials are stored yet.
        if (on) {
            co_await storage->setAutoLogin(true);
            if (!self || !registry)
                co_return;
            AuthService* auth = registry->auth();
            if (auth && auth->isAuthenticated()) {
                const std::optional<SavedCredentials> saved = co_await registry->storage()->getSavedCredentials();
                if (self && !saved) {
                    m_passwordError.clear();
                    emit saveCredentialsDialogRequested();
                }
            }
        } else {
            // Turning off also deletes saved credentials and confirms with a 2-second info
            // message.
            co_await storage->setAutoLogin(false);
            if (!registry)
                co_return;
            co_await registry->storage()->clearSavedCredentials();
            if (self)
                emit messageRequested(QStringLiteral("Identifiants de connexion supprimés"), QStringLiteral("info"),
                                      2000);
        }
    } catch (const std::exception& e) {
        if (self)
            reportError(e);
    }
    // changed() follows both branches and errors, so the switch re-reads the stored flag.
    if (self)
        emit changed();
}

// Synchronous so the dialog can stay open on false; the save is started without awaiting and
// reports through messageRequested.
bool SettingsScreenState::confirmSaveCredentials(const QString& password)
{
    m_passwordError = validatePassword(password);
    emit changed();
    if (!m_passwordError.isEmpty())
        return false;
    saveCredentials(password);
    return true;
}

QCoro::Task<void> SettingsScreenState::saveCredentials(QString password)
{
    QPointer<SettingsScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    AuthService* auth = registry ? registry->auth() : nullptr;
    // Without a signed-in user or storage nothing is saved and no message appears.
    if (!auth || !auth->user() || !registry->storage())
        co_return;
    try {
        co_await registry->storage()->saveCredentials(auth->user()->email, password);
        if (self)
            emit messageRequested(QStringLiteral("Auto-connexion activée"), QStringLiteral("info"), 2000);
    } catch (const std::exception& e) {
        if (self)
            reportError(e);
    }
}

// Cancelling turns auto-login back off, since the switch had already stored it as on before the
// dialog opened.
void SettingsScreenState::cancelSaveCredentials()
{
    m_passwordError.clear();
    if (StorageService* storage = m_registry ? m_registry->storage() : nullptr) {
        // Not awaited: the switch reads the flag's new value at once.
        [](StorageService* storage, QPointer<SettingsScreenState> self) -> QCoro::Task<void> {
            try {
                co_await storage->setAutoLogin(false);
            } catch (const std::exception& e) {
                if (self)
                    self->reportError(e);
            }
        }(storage, this);
    }
    emit changed();
}

void SettingsScreenState::resetPasswordError()
{
    m_passwordError.clear();
    m_obscurePassword = true;
    emit changed();
}

void SettingsScreenState::saveCredentialsDialogClosed() { resetPasswordError(); }

void SettingsScreenState::toggleObscurePassword()
{
    m_obscurePassword = !m_obscurePassword;
    emit changed();
}

// ---- Sign-out ------------------------------------------------------------------------

void SettingsScreenState::logout() { logoutTask(); }

QCoro::Task<void> SettingsScreenState::logoutTask()
{
    QPointer<SettingsScreenState> self(this);
    QPointer<AppRouter> router = m_router;
    // The location is read before the sign-out is awaited, so the check below can tell whether
    // navigation happened meanwhile.
    const QString from = router ? router->location() : QString();
    AuthService* auth = m_registry ? m_registry->auth() : nullptr;
    if (auth)
        co_await auth->logout();
    if (router) {
        // Still on the page the sign-out started from, even when the shell took the page
        // down and built it again meanwhile (it shows only a spinner while the
        // authentication service is busy): the sign-out ends on the login screen.
        if (router->location() == from)
            router->go(QStringLiteral("/login"));
    } else if (self) {
        // Without a router the page is asked to navigate, and only if this object survived the
        // sign-out.
        emit navigationRequested(QStringLiteral("/login"), false);
    }
}

// ---- Theme carousel ------------------------------------------------------------------

bool SettingsScreenState::isCarouselAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void SettingsScreenState::setPosition(double position, bool jump)
{
    if (position == m_position)
        return;
    m_position = position;
    emit carouselMoved();
    // Each page number the reporter returns is queued as a theme application.
    for (const int page : jump ? m_reporter.jumpTo(position) : m_reporter.moveTo(position))
        _onPageChanged(page);
}

void SettingsScreenState::_onFirstFrame()
{
    // A running animation is stopped so it cannot move the carousel off the card it jumps to.
    m_animation->stop();
    // A stored index outside the five cards shows the first theme: the carousel stays on
    // its first card.
    const int index = themeIndex();
    if (index >= 0 && index < themes::kThemeCount)
        setPosition(index, true);
}

void SettingsScreenState::_onPageChanged(int page) { enqueue(page, true); }

void SettingsScreenState::animateTo(int page)
{
    // A stopped animation reports its value for its old time when its values change: that
    // value is no position of the carousel.
    m_configuringAnimation = true;
    m_animation->stop();
    m_animationTarget = page;
    // Starts from the current fractional position, so an interrupted drag or animation continues
    // from where it stands.
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(double(page));
    m_configuringAnimation = false;
    m_animation->start();
}

int SettingsScreenState::requestedThemeIndex() const
{
    if (isCarouselAnimating())
        return m_animationTarget;
    if (isApplyingTheme())
        return m_lastRequested;
    return themeIndex();
}

void SettingsScreenState::nextTheme()
{
    const int i = themes::nextIndex(requestedThemeIndex());
    // Queued before animating, without the log line, so requestedThemeIndex counts from the new
    // card on the next press; pages the animation passes are reported and queued as well.
    enqueue(i, false);
    animateTo(i);
}

void SettingsScreenState::previousTheme()
{
    const int i = themes::previousIndex(requestedThemeIndex());
    enqueue(i, false);
    animateTo(i);
}

void SettingsScreenState::stepCarousel(int delta)
{
    // Counts from the card being headed for while animating, else the nearest card: at 2.6 with
    // delta -1 the target is 2.
    const int from = isCarouselAnimating() ? m_animationTarget : int(std::lround(m_position));
    const int to = qBound(0, from + delta, themes::kThemeCount - 1);
    // A resting carousel between cards is animated onto a card even when the card number is
    // unchanged: at 1.4 with delta 0, from and to are both 1 and it snaps to 1.
    if (to != from || (!isCarouselAnimating() && m_position != to))
        animateTo(to);
}

void SettingsScreenState::carouselScrolled(double position)
{
    m_animation->stop();
    // A drag takes over from any running animation, clamped to the first and last cards.
    setPosition(qBound(0.0, position, double(themes::kThemeCount - 1)));
}

void SettingsScreenState::settleCarousel()
{
    // std::lround rounds halves away from zero, so 2.5 settles on card 3.
    const int nearest = int(std::lround(m_position));
    if (m_position != nearest)
        animateTo(nearest);
}

// Records the index for requestedThemeIndex and starts a drain only when none runs; a running
// drain picks the new entry up in its loop.
void SettingsScreenState::enqueue(int index, bool logAfter)
{
    m_lastRequested = index;
    m_pending.append({index, logAfter});
    if (!m_applying)
        runApplications();
}

QCoro::Task<void> SettingsScreenState::runApplications()
{
    QPointer<SettingsScreenState> self(this);
    // Stays true across the awaits below, so enqueues made meanwhile only append.
    m_applying = true;
    while (self && !m_pending.isEmpty()) {
        const Application a = m_pending.takeFirst();
        // Looked up per entry because the registry can change between awaits; without a settings
        // service the theme is still handed to the theme layer.
        SettingsService* settings = m_registry ? m_registry->settingsService() : nullptr;
        try {
            if (settings)
                co_await settings->setThemeIndex(a.index);
        } catch (const std::exception& e) {
            // A failed save is only logged; the theme is still applied and announced.
            logLine(QStringLiteral("❌ Erreur lors du changement de thème: ") + errorText(e));
        }
        if (!self)
            co_return;
        if (m_themeLayer)
            m_themeLayer->setSelectedTheme(a.index);
        emit changed();
        if (a.logAfter)
            logLine(QStringLiteral("Thème directement appliqué: ") + AppTheme::themeName(a.index));
        emit themeApplied(a.index);
    }
    if (self)
        m_applying = false;
}

} // namespace kestrova
