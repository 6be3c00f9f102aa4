#pragma once
// Generated images: chapter pages (page number drawn on them), covers,
// placeholders and the sites' small decorative assets. Pages and covers are
// made on first request and cached on disk.
#include "catalogue.h"

#include <functional>
#include <mutex>
#include <string>

namespace kserver {

struct ImageData {
    std::string bytes;
    std::string contentType;
    bool ok() const { return !bytes.empty(); }
};

class ImageFactory {
public:
    explicit ImageFactory(std::string cacheDir);

    // A manga page (800x1200) or, for webtoons, a long strip (800x6000).
    ImageData page(const std::string& slug, int chapter, int page, bool webtoon);
    // A strip of the given size (the measurement work), the page number and the row
    // positions drawn along it.
    ImageData strip(const std::string& slug, int chapter, int page, PageSize size);
    ImageData cover(const std::string& slug);
    ImageData placeholder(int width, int height);
    // Decorative images of the source sites ("logo.svg", "blank.gif", "banner.png", ...).
    ImageData asset(const std::string& name);

private:
    ImageData cached(const std::string& relPath, const std::function<ImageData()>& make);

    std::string m_cacheDir;
    bool m_jpeg = false;
    std::mutex m_mutex;
};

} // namespace kserver
