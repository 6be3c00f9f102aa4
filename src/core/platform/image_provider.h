#pragma once
// QML images load through the image cache: "image://kestrova/<percent-encoded URL>".
// sourceSize (when set) bounds the decoded size; otherwise the cache's default bound applies.
#include <QQuickAsyncImageProvider>

namespace kestrova {

class ImageCache;

class CachedImageProvider : public QQuickAsyncImageProvider {
public:
    static constexpr const char* kProviderId = "kestrova";

    explicit CachedImageProvider(ImageCache* cache);
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

private:
    ImageCache* m_cache;
};

} // namespace kestrova
