#pragma once
// QML images load through the image cache:
//   "image://kestrova/<percent-encoded URL>": the whole image; sourceSize (when set)
//     bounds the decoded size, otherwise the cache's default bound applies;
//   "image://kestrova/band/<x>,<y>,<w>,<h>/<dw>,<dh>/<percent-encoded URL>": the rows
//     x,y,w,h of the image decoded to dw x dh pixels (one band of a tall page).
// Decoding runs on the cache's worker threads; an image no longer wanted is cancelled.
#include <QQuickAsyncImageProvider>
#include <QRect>
#include <QUrl>
#include <optional>

namespace kestrova {

class ImageCache;

class CachedImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char* kProviderId = "kestrova";

    explicit CachedImageProvider(ImageCache* cache);
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // A band id and what it names.
    struct BandId {
        QUrl url;
        QRect clip;
        QSize decoded;
    };
    static QString bandId(const QString& url, const QRect& clip, const QSize& decoded);
    static std::optional<BandId> parseBandId(const QString& id);

private:
    ImageCache* m_cache;
};

} // namespace kestrova
