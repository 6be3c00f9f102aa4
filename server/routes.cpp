/*
 * Runs the service API and the three demo chapter sites as separate HTTPS servers that all share
 * one Context: catalogue, user store, image factory, fault rules and outbox. setupCommon gives
 * each server the same pipeline. A pre-routing hook applies scripted fault rules, deferring them
 * to the route for requests with a body. An error handler fills empty error answers with JSON or
 * HTML, an exception handler turns throws into 500s, and a post-routing hook logs each answer.
 * setupApi adds the catalogue, account, reading-progress and optional admin routes, and setupSite
 * the chapter pages and images. runServers binds everything, starts one listener thread per
 * server, prints READY, then waits for a signal and stops.
 */
#include "routes.h"

#include "catalogue.h"
#include "common.h"
#include "faults.h"
#include "images.h"
#include "pages.h"
#include "store.h"
#include "tls.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

namespace kserver {
namespace {

namespace fs = std::filesystem;

// ---- shutdown-aware waiting (fault delays must not hold up a stop) --------------

std::mutex g_stopMutex;
// g_stopping turns true once, under g_stopMutex, and g_stopCv is then notified, so every pending
// delay or drip wakes at once.
std::condition_variable g_stopCv;
bool g_stopping = false;

// The predicate is checked before any wait, so once stopping has begun this returns at once.
void waitUnlessStopping(int ms)
{
    std::unique_lock lock(g_stopMutex);
    g_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stopping; });
}

// ---- shared state ---------------------------------------------------------------

struct Context {
    // One Context exists per process. Every server's handlers hold references to it, so it must
    // outlive all listener threads.
    Options opt;
    Catalogue catalogue;
    Store store;
    ImageFactory images;
    FaultRules faults;
    std::string outboxPath;
    // Keeps concurrent reset mails from interleaving in the outbox file.
    std::mutex outboxMutex;
};

// Set with the rule id on every fault answer. The error handler looks for it to leave fault
// answers alone.
const char* kFaultHeader = "X-Kestrova-Fault";

void sendJson(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& message)
{
    sendJson(res, status, Json{{"success", false}, {"message", message}});
}

// ---- fault answers for requests that carry a body ----------------------------------
// httplib reads a request's body only after the pre-routing handler: a fault answered
// there would leave the body unread on a kept-alive connection, to be parsed (and
// logged) as the next request. Such answers wait for the route handler instead.

thread_local std::optional<FaultRule> t_deferredFault;

bool isStopping()
{
    std::lock_guard lock(g_stopMutex);
    return g_stopping;
}

void answerFault(const FaultRule& rule, httplib::Response& res)
{
    // The rule's status, headers and content type are used exactly as given, with no JSON
    // wrapping.
    res.status = rule.status;
    res.set_header(kFaultHeader, std::to_string(rule.id));
    for (const auto& [name, value] : rule.headers)
        res.set_header(name.c_str(), value);
    // Without drip, stream or cut options the body is sent whole in one piece.
    if (rule.dripMs <= 0 && rule.streamBytes <= 0 && rule.resetAfterBytes < 0) {
        res.set_content(rule.body, rule.contentType.c_str());
        return;
    }
    // Streamed: generated on the fly (a large body is never held whole), dripped, or cut
    // part-way through. The announced length is always the full one.
    const std::size_t total = rule.streamBytes > 0 ? static_cast<std::size_t>(rule.streamBytes) : rule.body.size();
    const std::string pattern = rule.body.empty() ? std::string(" ") : rule.body;
    const int dripMs = rule.dripMs;
    const long long cutAt = rule.resetAfterBytes;
    res.set_content_provider(
        total, rule.contentType.c_str(),
        [pattern, total, dripMs, cutAt](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // httplib calls this with the offset reached so far. Returning false at the cut point
            // aborts the answer, and a cut at 0 sends headers but no body bytes.
            if (cutAt >= 0 && offset >= static_cast<std::size_t>(cutAt))
                return false; // the connection closes with the body unfinished
            // Long streams end when the server stops instead of holding up the thread joins.
            if (isStopping())
                return false;
            // Dripping sends one byte per call. Otherwise up to 64 KiB is sent, bounded by what
            // remains.
            std::size_t n = dripMs > 0 ? 1 : std::min<std::size_t>(64 * 1024, total - offset);
            if (cutAt >= 0)
                n = std::min<std::size_t>(n, static_cast<std::size_t>(cutAt) - offset);
            if (dripMs > 0)
                waitUnlessStopping(dripMs);
            std::string chunk(n, ' ');
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = pattern[(offset + i) % pattern.size()];
            return sink.write(chunk.data(), chunk.size());
        });
}

// The methods whose body httplib reads before routing.
bool carriesBody(const httplib::Request& req)
{
    return req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
}

// Wraps a route handler of such a request: a deferred fault answers in its place.
httplib::Server::Handler faultable(httplib::Server::Handler handler)
{
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        // The deferred rule lives in a thread_local variable and the same worker thread runs this
        // request's pre-routing and route handler, so it belongs to this request. It is cleared
        // before answering so it cannot reach another request.
        if (t_deferredFault) {
            const FaultRule rule = *t_deferredFault;
            t_deferredFault.reset();
            return answerFault(rule, res);
        }
        handler(req, res);
    };
}

// Parses the body as a JSON object, or answers 400 and returns nothing.
std::optional<Json> jsonBody(const httplib::Request& req, httplib::Response& res)
{
    // The third argument asks for no exception: bad JSON gives a discarded value. Arrays and
    // scalars are refused as well, so handlers can index fields.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        sendError(res, 400, "Corps de requête JSON invalide");
        return std::nullopt;
    }
    return body;
}

std::string textField(const Json& body, const char* key)
{
    // A field of any other type, such as the number 5, reads as an empty string, the same as a
    // missing one.
    if (body.contains(key) && body[key].is_string())
        return body[key].get<std::string>();
    return {};
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    // Text that is only whitespace trims to an empty string.
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Lenient integer read: integers, integral reals and numeric texts; else `fallback`.
std::optional<long long> intField(const Json& body, const char* key)
{
    // A missing key, or any value this cannot read, gives no value. Callers supply their default
    // with value_or.
    if (!body.contains(key))
        return std::nullopt;
    const Json& v = body[key];
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Reals are cut toward zero, so 3.9 gives 3 and -2.5 gives -2. Anything beyond ±1e15 is
        // refused.
        if (d >= -1e15 && d <= 1e15)
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        const std::string s = trim(v.get<std::string>());
        // At most 15 characters, sign included, so stoll can never overflow. " 42 " trims to 42.
        if (s.empty() || s.size() > 15)
            return std::nullopt;
        std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        // A lone "+" or "-" is refused.
        if (i == s.size())
            return std::nullopt;
        for (std::size_t k = i; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9')
                return std::nullopt;
        return std::stoll(s);
    }
    return std::nullopt;
}

bool isSlug(const std::string& s)
{
    // A slug is 1 to 200 characters, each a lowercase ASCII letter, a digit or '-'.
    if (s.empty() || s.size() > 200)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

bool parseSmallInt(const std::string& s, int& out)
{
    // At most six digits and no sign, so stoi always fits in an int. "007" gives 7, and "+3" and
    // "" are refused.
    if (s.empty() || s.size() > 6)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    out = std::stoi(s);
    return true;
}

bool isLoopback(const std::string& addr)
{
    return addr.rfind("127.", 0) == 0 || addr == "::1" || addr == "::ffff:127.0.0.1";
}

bool validEmail(const std::string& e)
{
    const auto at = e.find('@');
    // There must be exactly one '@', not the first character, and at most 254 bytes in all.
    if (e.size() > 254 || at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos)
        return false;
    const auto dot = e.find('.', at);
    if (dot == std::string::npos || dot == at + 1 || dot + 1 >= e.size())
        return false;
    for (unsigned char c : e)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

bool validUsername(const std::string& u)
{
    // The length is counted in bytes, so a multi-byte UTF-8 name reaches the 2..50 bounds sooner
    // than its character count suggests.
    if (u.size() < 2 || u.size() > 50)
        return false;
    for (unsigned char c : u)
        if (c < 0x20 || c == 0x7f || c == '@' || c == '/')
            return false;
    return true;
}

// Cuts the TCP connection of this request without closing the descriptor (the
// server closes it when its write fails), so the client sees no answer at all.
void cutConnection(const httplib::Request& req)
{
    std::error_code ec;
    // Walks this process's open descriptors, skipping entries whose names are not numbers.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        // Only IPv4 sockets are examined. Descriptors that are not sockets fail getsockname and
        // are skipped.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
            continue;
        len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
            continue;
        char addr[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
        // A match needs the local port, the peer port and the peer address all equal to the
        // request's. The first match is shut down. When none matches, nothing is cut.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port
            && req.remote_addr == addr) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

std::string userName(const UserRecord& u) { return u.username; }

Json userJson(const UserRecord& u)
{
    // The id is sent under both "_id" and "id".
    return Json{{"_id", u.id},           {"id", u.id},
                {"username", u.username}, {"email", u.email},
                {"uniqueID", u.uniqueId}, {"avatarUrl", u.avatarUrl},
                {"createdAt", u.createdAt}};
}

Json progressJson(const ProgressRecord& r)
{
    Json j;
    j["mangaSlug"] = r.slug;
    // An empty title or cover URL is sent as JSON null, not as "".
    j["mangaTitle"] = r.title.empty() ? Json(nullptr) : Json(r.title);
    j["coverUrl"] = r.coverUrl.empty() ? Json(nullptr) : Json(r.coverUrl);
    j["chapter"] = r.chapter;
    j["currentChapter"] = r.chapter;
    j["currentPage"] = r.currentPage;
    j["totalPages"] = r.totalPages;
    j["progress"] = r.progress;
    // The chapter totals appear only when the record knows the number of chapters.
    if (r.totalChapters > 0) {
        j["totalChapters"] = r.totalChapters;
        j["chapterProgress"] = r.chapterProgress;
    }
    j["updatedAt"] = r.updatedAt;
    j["lastReadAt"] = r.updatedAt;
    return j;
}

// ---- common server setup --------------------------------------------------------

void setupCommon(httplib::Server& svr, Context& ctx, const std::string& site)
{
    // Only the "api" server answers errors in JSON. The other-host listener passes its own name,
    // so its errors are HTML.
    const bool api = site == "api";
    // Each server gets its own pool of 24 worker threads. A delayed or dripping fault holds one of
    // them for its whole length.
    svr.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // Larger bodies are refused by httplib with 413, which the error handler below fills in.
    svr.set_payload_max_length(ctx.opt.maxBodyBytes);
    svr.set_keep_alive_timeout(3);
    svr.set_read_timeout(15);
    svr.set_write_timeout(15);

    svr.set_pre_routing_handler([&ctx, site](const httplib::Request& req, httplib::Response& res) {
        // Cleared first so a deferred fault left on this worker thread by an earlier request can
        // never apply to this one.
        t_deferredFault.reset();
        // Admin paths are never faulted, so rules can always be listed or cleared.
        if (req.path.rfind("/__admin/", 0) == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        // take() counts a use even for a rule that only delays, so a times limit counts delays
        // too.
        auto rule = ctx.faults.take(site, req.method, req.path);
        if (!rule)
            return httplib::Server::HandlerResponse::Unhandled;
        if (rule->delayMs > 0)
            waitUnlessStopping(rule->delayMs);
        // Status 500 and the fault header are set so the error handler leaves this answer alone.
        // The write fails anyway on the shut-down socket.
        if (rule->dropConnection) {
            logLine("[" + site + "] " + req.method + " " + printable(req.path) + " connection cut (fault "
                    + std::to_string(rule->id) + ")");
            cutConnection(req);
            res.status = 500;
            res.set_header(kFaultHeader, std::to_string(rule->id));
            return httplib::Server::HandlerResponse::Handled;
        }
        // A rule with status 0 only delays: after the wait, the request is routed normally.
        if (rule->status == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        // For a request with a body, the fault is kept until after httplib has read the body.
        if (carriesBody(req)) {
            t_deferredFault = *rule;
            return httplib::Server::HandlerResponse::Unhandled;
        }
        answerFault(*rule, res);
        return httplib::Server::HandlerResponse::Handled;
    });

    svr.set_error_handler(httplib::Server::HandlerWithResponse([api](const httplib::Request& req,
                                                                     httplib::Response& res) {
        // A request with a body but no matching route comes here with 404. Its deferred fault is
        // answered now and then cleared.
        if (t_deferredFault) { // a faulted request with a body and no route of its own
            const FaultRule rule = *t_deferredFault;
            t_deferredFault.reset();
            answerFault(rule, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Answers that already have a body, such as a route's sendError JSON, and every fault
        // answer pass through unchanged.
        if (!res.body.empty() || res.has_header(kFaultHeader))
            return httplib::Server::HandlerResponse::Unhandled;
        std::string message;
        switch (res.status) {
        case 400: message = "Requête invalide"; break;
        case 401: message = "Authentification requise"; break;
        case 404: message = "Ressource introuvable"; break;
        case 405: message = "Méthode non autorisée"; break;
        case 413: message = "Corps de requête trop volumineux"; break;
        case 414: message = "Adresse trop longue"; break;
        default: message = "Erreur du serveur"; break;
        }
        // On the API server, JSON is used for /api paths and admin paths, and HTML everywhere
        // else, for example for an unknown cover.
        if (api && (req.path.rfind("/api/", 0) == 0 || req.path == "/api" || req.path.rfind("/__admin/", 0) == 0))
            sendJson(res, res.status, Json{{"success", false}, {"message", message}});
        else
            res.set_content(htmlErrorPage(res.status, message), "text/html; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));

    // Any exception escaping a handler is logged and answered with a JSON 500, on site servers
    // too.
    svr.set_exception_handler([site](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        logLine("[" + site + "] ❌ " + req.method + " " + printable(req.path) + " failed: " + what);
        sendError(res, 500, "Erreur interne du serveur");
    });

    // One line per answer, written just before the answer goes out: a client that has its
    // answer finds the line already in the log.
    svr.set_post_routing_handler([site](const httplib::Request& req, httplib::Response& res) {
        logLine("[" + site + "] " + req.method + " " + printable(req.path) + " " + std::to_string(res.status));
    });

    // The pattern allows no '/', so asset() only ever receives a bare file name.
    svr.Get("/assets/img/([A-Za-z0-9._-]+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const ImageData img = ctx.images.asset(req.matches[1]);
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(img.bytes, img.contentType.c_str());
    });
    svr.Get("/assets/style.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("body{font-family:sans-serif;max-width:820px;margin:auto}img{max-width:100%;display:block}",
                        "text/css");
    });
}

// ---- service API ------------------------------------------------------------------

void setupApi(httplib::Server& svr, Context& ctx)
{
    // A missing header gives "authentication required". A header without a case-insensitive
    // "Bearer " prefix and a non-empty token gives an empty token, and so "invalid token". The
    // lambda writes the 401 itself, so callers only need to return.
    auto auth = [&ctx](const httplib::Request& req, httplib::Response& res) -> std::optional<UserRecord> {
        const std::string header = req.get_header_value("Authorization");
        if (header.empty()) {
            sendError(res, 401, "Authentification requise");
            return std::nullopt;
        }
        std::string token;
        if (header.size() > 7 && strncasecmp(header.c_str(), "Bearer ", 7) == 0)
            token = trim(header.substr(7));
        auto user = token.empty() ? std::nullopt : ctx.store.userForToken(token);
        if (!user)
            sendError(res, 401, "Token invalide ou expiré");
        return user;
    };

    svr.Get("/", [&ctx](const httplib::Request&, httplib::Response& res) {
        res.set_content(webRootHtml(ctx.opt.clientVersion), "text/html; charset=utf-8");
    });
    // An unknown slug gets 404 with an empty body, which the error handler fills with an HTML
    // page.
    svr.Get("/covers/([a-z0-9-]+)\\.jpg", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const Work* w = ctx.catalogue.find(req.matches[1]);
        if (!w) {
            res.status = 404;
            return;
        }
        const ImageData img = ctx.images.cover(w->slug);
        if (!img.ok()) {
            res.status = 500;
            return;
        }
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(img.bytes, img.contentType.c_str());
    });
    svr.Get("/placeholder/(\\d{1,4})x(\\d{1,4})", [&ctx](const httplib::Request& req, httplib::Response& res) {
        int w = 0, h = 0;
        // The pattern allows at most four digits, so both reads always succeed and only the range
        // check can refuse. 0x10 and 3000x10 both give 400.
        parseSmallInt(req.matches[1], w);
        parseSmallInt(req.matches[2], h);
        if (w < 1 || h < 1 || w > 2000 || h > 2000) {
            res.status = 400;
            return;
        }
        const ImageData img = ctx.images.placeholder(w, h);
        res.set_content(img.bytes, img.contentType.c_str());
    });

    svr.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, Json{{"success", true}, {"status", "ok"}, {"time", isoUtcNow()}});
    });
    svr.Get("/api/settings/clientVersion", [&ctx](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, Json{{"success", true}, {"key", "clientVersion"}, {"value", ctx.opt.clientVersion}});
    });
    svr.Get("/api/mangas", [&ctx](const httplib::Request&, httplib::Response& res) {
        Json list = Json::array();
        // Works not marked listed are left out here, but find() in the routes below is not
        // filtered this way.
        for (const auto& w : ctx.catalogue.works())
            if (w.listed)
                list.push_back(ctx.catalogue.toJson(w));
        const auto count = list.size();
        sendJson(res, 200, Json{{"success", true}, {"count", count}, {"mangas", std::move(list)}});
    });
    svr.Get("/api/mangas/recently-updated", [&ctx](const httplib::Request& req, httplib::Response& res) {
        int days = 1;
        // days defaults to 1. A non-numeric value, one longer than six digits, or 0 gives 400.
        if (req.has_param("days") && (!parseSmallInt(req.get_param_value("days"), days) || days < 1)) {
            sendError(res, 400, "Paramètre days invalide");
            return;
        }
        const auto cutoff = std::chrono::system_clock::now() - std::chrono::hours(24LL * days);
        std::vector<const Work*> recent;
        for (const auto& w : ctx.catalogue.works())
            if (w.listed && ctx.catalogue.updatedAt(w) >= cutoff)
                recent.push_back(&w);
        // Newest first. The stable sort keeps catalogue order among works updated at the same
        // moment.
        std::stable_sort(recent.begin(), recent.end(), [&](const Work* a, const Work* b) {
            return ctx.catalogue.updatedAt(*a) > ctx.catalogue.updatedAt(*b);
        });
        Json list = Json::array();
        for (const Work* w : recent)
            list.push_back(ctx.catalogue.toJson(*w));
        const auto count = list.size();
        sendJson(res, 200, Json{{"success", true}, {"count", count}, {"mangas", std::move(list)}});
    });
    svr.Get("/api/mangas/([^/]+)/chapters", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const Work* w = ctx.catalogue.find(req.matches[1]);
        if (!w) {
            sendError(res, 404, "Manga non trouvé");
            return;
        }
        Json list = Json::array();
        // Chapters are numbered 1..chapters, and each URL points at the work's own source site.
        for (int n = 1; n <= w->chapters; ++n)
            list.push_back(Json{{"number", n},
                                {"title", "Chapitre " + std::to_string(n)},
                                {"url", ctx.catalogue.chapterUrl(*w, n)}});
        sendJson(res, 200, Json{{"success", true}, {"slug", w->slug}, {"chapters", std::move(list)}});
    });
    svr.Get("/api/mangas/([^/]+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const Work* w = ctx.catalogue.find(req.matches[1]);
        if (!w) {
            sendError(res, 404, "Manga non trouvé");
            return;
        }
        sendJson(res, 200, Json{{"success", true}, {"manga", ctx.catalogue.toJson(*w)}});
    });

    // Accounts.
    svr.Post("/api/users/register", faultable([&ctx](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body)
            return;
        // Username and email are trimmed but the password is kept exactly as sent.
        const std::string username = trim(textField(*body, "username"));
        const std::string email = trim(textField(*body, "email"));
        const std::string password = textField(*body, "password");
        // The checks run in a fixed order: missing fields, then username rules, then email, then
        // password length. Only the first failure is reported.
        if (username.empty() || email.empty() || password.empty())
            return sendError(res, 400, "Nom d'utilisateur, e-mail et mot de passe requis");
        if (!validUsername(username))
            return sendError(res, 400, "Nom d'utilisateur invalide (2 à 50 caractères, sans @ ni /)");
        if (!validEmail(email))
            return sendError(res, 400, "Adresse e-mail invalide");
        if (password.size() < 6 || password.size() > 256)
            return sendError(res, 400, "Le mot de passe doit contenir entre 6 et 256 caractères");
        UserRecord user;
        // A taken email or username is answered with 409, with a message saying which one.
        switch (ctx.store.registerUser(username, email, password, user)) {
        case RegisterOutcome::EmailTaken: return sendError(res, 409, "Cette adresse e-mail est déjà utilisée");
        case RegisterOutcome::UsernameTaken: return sendError(res, 409, "Ce nom d'utilisateur est déjà pris");
        case RegisterOutcome::Created: break;
        }
        // Registering also logs the user in. The user fields are repeated at the top level next to
        // the "user" object.
        const std::string token = ctx.store.issueToken(user.id);
        Json out{{"success", true},          {"message", "Inscription réussie"},
                 {"token", token},           {"_id", user.id},
                 {"id", user.id},            {"username", user.username},
                 {"email", user.email},      {"uniqueID", user.uniqueId},
                 {"avatarUrl", ""},          {"user", userJson(user)}};
        sendJson(res, 201, out);
    }));
    svr.Post("/api/users/login", faultable([&ctx](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body)
            return;
        // The identifier is the first non-empty value among "login", "username" and "email", each
        // trimmed.
        std::string identifier = trim(textField(*body, "login"));
        if (identifier.empty())
            identifier = trim(textField(*body, "username"));
        if (identifier.empty())
            identifier = trim(textField(*body, "email"));
        const std::string password = textField(*body, "password");
        if (identifier.empty() || password.empty())
            return sendError(res, 400, "Identifiant et mot de passe requis");
        auto user = ctx.store.checkLogin(identifier, password);
        // An unknown account and a wrong password get the same 401 message.
        if (!user)
            return sendError(res, 401, "Identifiant ou mot de passe incorrect");
        const std::string token = ctx.store.issueToken(user->id);
        sendJson(res, 200, Json{{"success", true}, {"message", "Connexion réussie"}, {"token", token},
                                {"user", userJson(*user)}});
    }));
    svr.Get("/api/users/profile", [&ctx, auth](const httplib::Request& req, httplib::Response& res) {
        auto user = auth(req, res);
        if (!user)
            return;
        sendJson(res, 200, Json{{"success", true}, {"user", userJson(*user)}});
    });
    svr.Post("/api/users/request-reset", faultable([&ctx](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body)
            return;
        const std::string email = trim(textField(*body, "email"));
        if (!validEmail(email))
            return sendError(res, 400, "Adresse e-mail invalide");
        auto user = ctx.store.userByEmail(email);
        // An unknown email gets 404, which tells the caller whether an account exists.
        if (!user)
            return sendError(res, 404, "Aucun compte n'est associé à cette adresse e-mail");
        // The code is created before the mail is written, so it exists even if the write below
        // fails.
        const std::string code = ctx.store.createResetCode(user->id);
        {
            std::lock_guard lock(ctx.outboxMutex);
            // The outbox is opened for each mail in append mode with owner-only permissions and
            // closed right after, so removing the file between requests is fine.
            const int fd = ::open(ctx.outboxPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0)
                return sendError(res, 500, "Impossible d'envoyer l'e-mail");
            // Each message starts with a "From " separator line, then headers, a blank line and
            // the body with the code.
            const std::string mail = "From kestrova-server " + isoUtcNow() + "\nFrom: Kestrova <no-reply@kestrova.local>\nTo: "
                + user->email + "\nDate: " + isoUtcNow() + "\nSubject: Votre code de réinitialisation Kestrova\n"
                "Content-Type: text/plain; charset=utf-8\n\nBonjour " + userName(*user)
                + ",\n\nVotre code de réinitialisation est : " + code
                + "\nIl est valable 15 minutes et ne peut servir qu'une seule fois.\n\n";
            // A short write counts as failure, as an open error does.
            const bool ok = ::write(fd, mail.data(), mail.size()) == static_cast<ssize_t>(mail.size());
            ::close(fd);
            if (!ok)
                return sendError(res, 500, "Impossible d'envoyer l'e-mail");
        }
        logLine("📧 Reset code mail appended to " + ctx.outboxPath);
        sendJson(res, 200, Json{{"success", true},
                                {"message", "Un code de réinitialisation a été envoyé à votre adresse e-mail"}});
    }));
    auto codeError = [](httplib::Response& res, CodeCheck check) {
        // Expired and exhausted codes get their own messages. Any other failed check gets the
        // generic invalid-code message.
        switch (check) {
        case CodeCheck::Expired: return sendError(res, 400, "Code de réinitialisation expiré");
        case CodeCheck::Exhausted:
            return sendError(res, 400, "Trop de tentatives : demandez un nouveau code de réinitialisation");
        default: return sendError(res, 400, "Code de réinitialisation invalide");
        }
    };
    svr.Post("/api/users/verify-reset-code", faultable([&ctx, codeError](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body)
            return;
        const std::string email = trim(textField(*body, "email"));
        const std::string code = trim(textField(*body, "code"));
        if (email.empty() || code.empty())
            return sendError(res, 400, "E-mail et code requis");
        const CodeCheck check = ctx.store.checkResetCode(email, code);
        if (check != CodeCheck::Valid)
            return codeError(res, check);
        auto user = ctx.store.userByEmail(email);
        // A valid code for an email with no account still answers 200, with an empty username.
        sendJson(res, 200, Json{{"success", true}, {"message", "Code vérifié avec succès"},
                                {"username", user ? user->username : ""}, {"email", email}});
    }));
    svr.Post("/api/users/reset-with-code", faultable([&ctx, codeError](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req, res);
        if (!body)
            return;
        const std::string email = trim(textField(*body, "email"));
        const std::string code = trim(textField(*body, "code"));
        const std::string password = textField(*body, "newPassword");
        if (email.empty() || code.empty() || password.empty())
            return sendError(res, 400, "E-mail, code et nouveau mot de passe requis");
        if (password.size() < 6 || password.size() > 256)
            return sendError(res, 400, "Le mot de passe doit contenir entre 6 et 256 caractères");
        // One store call both checks the code and sets the new password.
        const CodeCheck check = ctx.store.resetPassword(email, code, password);
        if (check != CodeCheck::Valid)
            return codeError(res, check);
        sendJson(res, 200, Json{{"success", true}, {"message", "Mot de passe réinitialisé avec succès"}});
    }));
    svr.Get("/api/users/by-email/([^/]+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // No authentication: anyone can look up the username for an email.
        auto user = ctx.store.userByEmail(req.matches[1]);
        if (!user)
            return sendError(res, 404, "Utilisateur non trouvé");
        sendJson(res, 200, Json{{"success", true}, {"username", user->username}, {"email", user->email}});
    });

    // Reading progress.
    svr.Get("/api/users/mangas/reading-progress", [&ctx, auth](const httplib::Request& req, httplib::Response& res) {
        auto user = auth(req, res);
        if (!user)
            return;
        Json list = Json::array();
        for (const auto& r : ctx.store.listProgress(user->id))
            list.push_back(progressJson(r));
        sendJson(res, 200, Json{{"success", true}, {"progress", std::move(list)}});
    });
    svr.Post("/api/users/reading-progress", faultable([&ctx, auth](const httplib::Request& req, httplib::Response& res) {
        // Authentication comes before body parsing, so a caller without a token gets 401 even when
        // the JSON is bad.
        auto user = auth(req, res);
        if (!user)
            return;
        auto body = jsonBody(req, res);
        if (!body)
            return;
        ProgressRecord r;
        r.slug = textField(*body, "mangaSlug");
        if (!isSlug(r.slug))
            return sendError(res, 400, "mangaSlug invalide");
        auto chapter = intField(*body, "chapter");
        // "currentChapter" is read only when "chapter" is missing or unreadable.
        if (!chapter)
            chapter = intField(*body, "currentChapter");
        if (!chapter || *chapter < 1 || *chapter > 1000000)
            return sendError(res, 400, "Numéro de chapitre invalide");
        r.chapter = *chapter;
        r.currentPage = std::max(0LL, intField(*body, "currentPage").value_or(0));
        r.totalPages = std::max(0LL, intField(*body, "totalPages").value_or(0));
        // Out-of-range values are clamped, not refused: a progress of 150 is saved as 100 and a
        // negative page as 0. {"currentChapter": "12"} saves chapter 12.
        r.progress = std::clamp(intField(*body, "progress").value_or(0), 0LL, 100LL);
        r.totalChapters = std::max(0LL, intField(*body, "totalChapters").value_or(0));
        r.chapterProgress = std::clamp(intField(*body, "chapterProgress").value_or(0), 0LL, 100LL);
        // The title and cover come from the catalogue, not from the client. An unknown slug is
        // still saved, with a null title and cover.
        if (const Work* w = ctx.catalogue.find(r.slug)) {
            r.title = w->title;
            r.coverUrl = ctx.catalogue.coverUrl(*w);
        }
        r.updatedAt = isoUtcNow();
        ctx.store.saveProgress(user->id, r);
        sendJson(res, 200, Json{{"success", true}, {"message", "Progression sauvegardée"}, {"progress", progressJson(r)}});
    }));
    svr.Delete("/api/users/mangas/reading-progress/([^/]+)",
               faultable([&ctx, auth](const httplib::Request& req, httplib::Response& res) {
                   auto user = auth(req, res);
                   if (!user)
                       return;
                   const int removed = ctx.store.deleteProgress(user->id, req.matches[1]);
                   // Deleting progress that does not exist answers 404. Otherwise the answer
                   // carries the count the store removed.
                   if (removed == 0)
                       return sendError(res, 404, "Aucune progression pour ce manga");
                   sendJson(res, 200, Json{{"success", true}, {"message", "Progression supprimée"}, {"deleted", removed}});
               }));

    // Without --enable-admin these routes do not exist, and their paths get the JSON 404 from the
    // error handler.
    if (!ctx.opt.enableAdmin)
        return;
    // Fault injection, for tests; answers loopback peers only.
    auto loopbackOnly = [](const httplib::Request& req, httplib::Response& res) {
        // The check runs on the peer address of each request, before the body is parsed.
        if (isLoopback(req.remote_addr))
            return true;
        sendError(res, 403, "Accès refusé");
        return false;
    };
    svr.Post("/__admin/faults", [&ctx, loopbackOnly](const httplib::Request& req, httplib::Response& res) {
        if (!loopbackOnly(req, res))
            return;
        auto body = jsonBody(req, res);
        if (!body)
            return;
        std::string error;
        // parse() validates the rule and gives the message for a 400. The id returned comes from
        // add().
        auto rule = FaultRules::parse(*body, error);
        if (!rule)
            return sendError(res, 400, error);
        const int id = ctx.faults.add(*rule);
        logLine("🧪 Fault rule " + std::to_string(id) + " added for " + printable(rule->path));
        sendJson(res, 201, Json{{"success", true}, {"id", id}});
    });
    svr.Delete("/__admin/faults", [&ctx, loopbackOnly](const httplib::Request& req, httplib::Response& res) {
        if (!loopbackOnly(req, res))
            return;
        // Clears every rule at once.
        ctx.faults.clear();
        logLine("🧪 Fault rules cleared");
        sendJson(res, 200, Json{{"success", true}});
    });
    svr.Get("/__admin/faults", [&ctx, loopbackOnly](const httplib::Request& req, httplib::Response& res) {
        if (!loopbackOnly(req, res))
            return;
        sendJson(res, 200, Json{{"success", true}, {"faults", ctx.faults.list()}});
    });
}

// ---- source sites -------------------------------------------------------------------

void setupSite(httplib::Server& svr, Context& ctx, Site site)
{
    // Site errors are HTML pages, never JSON.
    auto notFound = [](httplib::Response& res, const std::string& message) {
        res.status = 404;
        res.set_content(htmlErrorPage(404, message), "text/html; charset=utf-8");
    };
    svr.Get("/", [&ctx, site](const httplib::Request&, httplib::Response& res) {
        res.set_content(siteHomeHtml(ctx.catalogue, site), "text/html; charset=utf-8");
    });
    svr.Get("/manga/([^/]+)/chapitre/([^/]+)", [&ctx, site, notFound](const httplib::Request& req,
                                                                     httplib::Response& res) {
        const Work* w = ctx.catalogue.find(req.matches[1]);
        int chapter = 0;
        // A work is served only by the site its style maps to. A valid slug on another site gets
        // 404.
        if (!w || siteOf(w->style) != site)
            return notFound(res, "Manga introuvable");
        // The chapter segment must be a plain number from 1 to the work's chapter count, so "3a"
        // and "0" get 404.
        if (!parseSmallInt(req.matches[2], chapter) || chapter < 1 || chapter > w->chapters)
            return notFound(res, "Chapitre introuvable");
        res.set_content(chapterPageHtml(ctx.catalogue, *w, chapter), "text/html; charset=utf-8");
    });
    svr.Get("/uploads/([^/]+)/([0-9]+)/([0-9]+)\\.jpg", [&ctx, site, notFound](const httplib::Request& req,
                                                                              httplib::Response& res) {
        const Work* w = ctx.catalogue.find(req.matches[1]);
        int chapter = 0, page = 0;
        // The checks run in order: the slug must belong to this site, the chapter must be within
        // range, and the page within that chapter's page count.
        if (!w || siteOf(w->style) != site || !parseSmallInt(req.matches[2], chapter) || chapter < 1
            || chapter > w->chapters || !parseSmallInt(req.matches[3], page) || page < 1
            || page > ctx.catalogue.pageCount(*w, chapter))
            return notFound(res, "Image introuvable");
        // Works with long strips get an image of the catalogue's size for that page. The others
        // get the fixed manga page or webtoon strip.
        const ImageData img = w->longStrips
                                  ? ctx.images.strip(w->slug, chapter, page, ctx.catalogue.pageSize(*w, chapter, page))
                                  : ctx.images.page(w->slug, chapter, page, ctx.catalogue.isWebtoon(*w));
        // Fails only when encoding fails. The error handler then adds an HTML body.
        if (!img.ok()) {
            res.status = 500;
            return;
        }
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(img.bytes, img.contentType.c_str());
    });
}

// ---- start-up -------------------------------------------------------------------------

std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool bindServer(httplib::Server& svr, const std::string& host, int wanted, int& actual)
{
    if (wanted == 0) {
        // A wanted port of 0 asks for an ephemeral port. The port bind_to_any_port returns must be
        // positive to count as success.
        actual = svr.bind_to_any_port(host);
        return actual > 0;
    }
    // For a fixed port, the actual port is the one asked for.
    actual = wanted;
    return svr.bind_to_port(host, wanted);
}

} // namespace

int runServers(const Options& opt)
{
    std::error_code ec;
    // Errors here are ignored. A folder that truly cannot be used shows up later, when the
    // certificate or the store fails to open it.
    fs::create_directories(opt.dataDir, ec);
    fs::create_directories(fs::path(opt.dataDir) / "cache", ec);
    // The absolute, normalised path is used for every file below and in READY, so those paths do
    // not depend on the working directory.
    const std::string dataDir = fs::absolute(opt.dataDir, ec).lexically_normal().string();
    ::chmod(dataDir.c_str(), 0700);

    // Each distinct host appears once, in first-seen order, among the addresses the certificate
    // must name.
    std::vector<std::string> ips;
    for (const auto& h : {opt.apiHost, opt.preloadHost, opt.readerAreaHost, opt.primaryHost})
        if (std::find(ips.begin(), ips.end(), h) == ips.end())
            ips.push_back(h);
    TlsFiles tls;
    try {
        // Failing to create or load the certificates ends the run with status 1.
        tls = ensureCertificates(dataDir, ips, {"localhost"});
    } catch (const std::exception& e) {
        logLine(std::string("❌ ") + e.what());
        return 1;
    }

    struct Entry {
        const char* key;
        std::string host;
        int wanted;
        int port = 0;
        std::unique_ptr<httplib::SSLServer> server;
    };
    // A negative per-site port means "use --port". The API server always uses --port.
    auto portOr = [&](int p) { return p < 0 ? opt.port : p; };
    // The order matters: index 0 is the API, and indices 1 to 3 line up with the bases and the
    // sites array below.
    Entry entries[] = {{"api", opt.apiHost, opt.port, 0, nullptr},
                       {"preload", opt.preloadHost, portOr(opt.preloadPort), 0, nullptr},
                       {"readerarea", opt.readerAreaHost, portOr(opt.readerAreaPort), 0, nullptr},
                       {"primary", opt.primaryHost, portOr(opt.primaryPort), 0, nullptr}};
    for (auto& e : entries) {
        // All four servers load the same certificate and key.
        e.server = std::make_unique<httplib::SSLServer>(tls.serverCert.c_str(), tls.serverKey.c_str());
        if (!e.server->is_valid()) {
            logLine("❌ Cannot load the server certificate from " + tls.serverCert);
            return 1;
        }
        // An answer goes out as its headers and body in separate writes: without this, the
        // body waits for the client's delayed acknowledgement of the headers (about 40 ms).
        // Set before the bind, which makes the listening socket its connections inherit.
        e.server->set_tcp_nodelay(true);
        // Binding happens before any listen, so every real port is known before the base URLs and
        // READY are built.
        if (!bindServer(*e.server, e.host, e.wanted, e.port)) {
            logLine(std::string("❌ Cannot listen on ") + e.host + ":" + std::to_string(e.wanted) + " (" + e.key + ")");
            return 1;
        }
    }
    // With the admin endpoints, one more API listener whose certificate names another
    // host: clients that reach it by its address must refuse the handshake.
    Entry otherHost{"otherhost", opt.apiHost, 0, 0, nullptr};
    // Only with admin enabled is a fifth listener made, on the API host with an ephemeral port.
    if (opt.enableAdmin) {
        TlsFiles other;
        try {
            other = issueOtherHostCertificate(dataDir, "autre-hote.invalid");
        } catch (const std::exception& e) {
            logLine(std::string("❌ ") + e.what());
            return 1;
        }
        otherHost.server = std::make_unique<httplib::SSLServer>(other.serverCert.c_str(), other.serverKey.c_str());
        otherHost.server->set_tcp_nodelay(true);
        if (!otherHost.server->is_valid() || !bindServer(*otherHost.server, otherHost.host, 0, otherHost.port)) {
            logLine("❌ Cannot start the other-host listener");
            return 1;
        }
    }
    auto base = [](const Entry& e) { return "https://" + e.host + ":" + std::to_string(e.port); };
    // The bases use the bound ports, so ephemeral ports appear in every generated URL.
    SiteBases bases{base(entries[0]), base(entries[1]), base(entries[2]), base(entries[3])};

    std::unique_ptr<Context> ctx;
    try {
        // The Context can only be built after binding, because the catalogue needs the bases. It
        // lives on the heap until runServers returns, after every thread is joined.
        ctx.reset(new Context{opt, Catalogue(bases, std::chrono::system_clock::now()),
                              Store(dataDir + "/kestrova.db"), ImageFactory(dataDir + "/cache"), FaultRules(),
                              dataDir + "/outbox.txt", {}});
    } catch (const std::exception& e) {
        logLine(std::string("❌ ") + e.what());
        return 1;
    }

    // The API server gets the common pipeline first, then the API routes.
    setupCommon(*entries[0].server, *ctx, "api");
    setupApi(*entries[0].server, *ctx);
    const Site sites[] = {Site::Preload, Site::ReaderArea, Site::Primary};
    for (int i = 0; i < 3; ++i) {
        // Each site server passes its key as the site name, which is what fault rules match
        // against.
        setupCommon(*entries[i + 1].server, *ctx, entries[i + 1].key);
        setupSite(*entries[i + 1].server, *ctx, sites[i]);
    }

    if (otherHost.server) {
        // The other-host listener serves the full API, but fault rules see it as "otherhost".
        setupCommon(*otherHost.server, *ctx, "otherhost");
        setupApi(*otherHost.server, *ctx);
    }

    std::vector<std::thread> threads;
    // Each thread holds a reference to its entry. The entries stay alive because the threads are
    // joined before runServers returns.
    for (auto& e : entries)
        threads.emplace_back([&e] { e.server->listen_after_bind(); });
    if (otherHost.server)
        threads.emplace_back([&otherHost] { otherHost.server->listen_after_bind(); });
    // Every server must report running within 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& e : entries)
        while (!e.server->is_running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                logLine(std::string("❌ The ") + e.key + " server did not start");
                // std::_Exit ends the process at once, without running destructors that would meet
                // still-joinable threads.
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

    auto hostPort = [](const Entry& e) { return e.host + ":" + std::to_string(e.port); };
    const std::string apiBase = bases.api + "/api";
    const std::string webRoot = bases.api + "/";
    // This is the JSON printed after READY. otherHostApi is an empty string when admin is off.
    Json ready{{"api", apiBase},
               {"webRoot", webRoot},
               {"coverBase", webRoot},
               {"placeholderBase", bases.api + "/placeholder/"},
               {"ca", tls.caCert},
               {"outbox", ctx->outboxPath},
               {"data", dataDir},
               {"preloadBase", bases.preload},
               {"preloadHost", hostPort(entries[1])},
               {"readerAreaBase", bases.readerArea},
               {"readerAreaHost", hostPort(entries[2])},
               {"primaryBase", bases.primary},
               {"primaryHost", hostPort(entries[3])},
               {"admin", opt.enableAdmin},
               {"otherHostApi", otherHost.server ? base(otherHost) + "/api" : std::string()},
               {"pid", static_cast<long long>(::getpid())}};

    // Settings for a client pointed at this server, for `source`-ing from a shell.
    {
        // The file is rewritten at every start, with each value quoted for a shell.
        std::ofstream env(dataDir + "/client.env", std::ios::trunc);
        env << "# Written by kestrova-server at each start.\n"
            << "export KESTROVA_API_BASE=" << shellQuote(apiBase) << "\n"
            << "export KESTROVA_WEB_ROOT=" << shellQuote(webRoot) << "\n"
            << "export KESTROVA_COVER_BASE=" << shellQuote(webRoot) << "\n"
            << "export KESTROVA_PLACEHOLDER_IMAGE_BASE=" << shellQuote(bases.api + "/placeholder/") << "\n"
            << "export KESTROVA_PRIMARY_BASE=" << shellQuote(bases.primary) << "\n"
            << "export KESTROVA_READERAREA_HOST=" << shellQuote(hostPort(entries[2])) << "\n"
            << "export KESTROVA_PRELOAD_HOST=" << shellQuote(hostPort(entries[1])) << "\n"
            << "export KESTROVA_EXTRA_CA=" << shellQuote(tls.caCert) << "\n";
    }

    for (auto& e : entries)
        logLine(std::string("🌐 ") + e.key + " listening on https://" + hostPort(e));
    logLine("🔐 CA certificate: " + tls.caCert);
    logLine("📬 Outbox: " + ctx->outboxPath);
    // READY is printed only after every server is running, and flushed so a parent reading the
    // pipe sees it at once.
    std::printf("READY %s\n", dumpJson(ready).c_str());
    std::fflush(stdout);

    // SIGTERM/SIGINT/SIGHUP are blocked in every thread (see main) and taken here.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    int sig = 0;
    // The main thread waits here until one of the three signals arrives.
    sigwait(&set, &sig);
    logLine("🛑 Stopping (signal " + std::to_string(sig) + ")");
    {
        // The flag is set before notifying, so woken waiters and later isStopping checks all see
        // it.
        std::lock_guard lock(g_stopMutex);
        g_stopping = true;
    }
    g_stopCv.notify_all();
    // Once the servers are stopped, their listen calls return and the joins below can finish.
    for (auto& e : entries)
        e.server->stop();
    if (otherHost.server)
        otherHost.server->stop();
    for (auto& t : threads)
        t.join();
    return 0;
}

} // namespace kserver
