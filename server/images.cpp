/*
 * Makes every synthetic image the demo servers hand out and caches the slower ones on disk. Pages,
 * strips and covers are drawn with QPainter from a hue taken from a stable hash of the slug, so
 * one slug always gives the same colours. They are encoded as JPEG when a JPEG writer exists, else
 * PNG. The public page, strip and cover methods each build a relative cache name and a generator
 * lambda, and pass both to cached(). cached() first tries the file and runs the generator only on
 * a miss. Placeholders and assets are made fresh on each call.
 */
#include "images.h"

#include "common.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kserver {
namespace {

namespace fs = std::filesystem;

// Seven-segment digits drawn with rectangles: no font is needed, so images can be
// made on any thread without a GUI application.
void drawDigit(QPainter& p, int digit, double x, double y, double h, const QColor& color)
{
    // Each string lists the lit segments of the digit at that index: a top, b upper right, c lower
    // right, d bottom, e lower left, f upper left, g middle. The caller must pass a digit from 0
    // to 9.
    static const char* segments[] = {"abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};
    // For h = 100 a digit is 55 wide, its bars are 12 thick, and the upper and lower halves are
    // each 50 high.
    const double w = h * 0.55, t = h * 0.12;
    const double half = h / 2;
    for (const char* s = segments[digit]; *s; ++s) {
        QRectF r;
        switch (*s) {
        case 'a': r = QRectF(x, y, w, t); break;
        case 'b': r = QRectF(x + w - t, y, t, half); break;
        case 'c': r = QRectF(x + w - t, y + half, t, half); break;
        case 'd': r = QRectF(x, y + h - t, w, t); break;
        case 'e': r = QRectF(x, y + half, t, half); break;
        case 'f': r = QRectF(x, y, t, half); break;
        // The middle bar is centred on the half-height line, not hung below it.
        case 'g': r = QRectF(x, y + half - t / 2, w, t); break;
        }
        p.fillRect(r, color);
    }
}

// Draws the decimal number centred on (cx, cy).
void drawNumber(QPainter& p, int value, double cx, double cy, double h, const QColor& color)
{
    // Negative values are drawn as 0, so the string always holds at least one digit and
    // `digits.size() - 1` cannot wrap.
    const std::string digits = std::to_string(value < 0 ? 0 : value);
    const double w = h * 0.55, gap = h * 0.18;
    // For the value 12 at h = 100: two digits of 55 plus one gap of 18 gives 128, so drawing
    // starts 64 left of cx.
    const double total = digits.size() * w + (digits.size() - 1) * gap;
    double x = cx - total / 2;
    for (char c : digits) {
        drawDigit(p, c - '0', x, cy - h / 2, h, color);
        x += w + gap;
    }
}

QColor hue(std::uint32_t h, int shift, int saturation, int value)
{
    // The hue wraps into 0..359. For example, h = 350 with shift 40 gives hue 30.
    return QColor::fromHsv(static_cast<int>((h + shift) % 360), saturation, value);
}

QImage mangaPage(std::uint32_t h, int chapter, int page)
{
    QImage img(800, 1200, QImage::Format_RGB32);
    img.fill(hue(h, 0, 25, 250));
    QPainter p(&img);
    const QColor ink(30, 30, 36);
    // Three panels framed in black, the page number in the middle one.
    const QRectF panels[] = {QRectF(40, 40, 720, 300), QRectF(40, 370, 720, 480), QRectF(40, 880, 720, 280)};
    int i = 0;
    for (const auto& r : panels) {
        // Each panel shifts the hue 40 degrees further than the one before it.
        p.fillRect(r, hue(h, 40 * i++, 60, 235));
        p.setPen(QPen(ink, 8));
        p.drawRect(r);
    }
    // The page number is drawn large in the middle panel, the chapter in the top panel in a
    // contrasting hue, and the page again small in the bottom-right corner.
    drawNumber(p, page, 400, 610, 320, ink);
    drawNumber(p, chapter, 400, 190, 120, hue(h, 180, 180, 120));
    drawNumber(p, page, 700, 1120, 60, ink);
    return img;
}

QImage webtoonStrip(std::uint32_t h, int chapter, int page)
{
    QImage img(800, 6000, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 6000);
    g.setColorAt(0, hue(h, 0, 40, 250));
    g.setColorAt(1, hue(h, 90, 80, 200));
    p.fillRect(img.rect(), g);
    const QColor ink(25, 25, 30);
    for (int k = 0; k < 4; ++k) {
        // The four panels start at rows 150, 1600, 3050 and 4500. Each is 1100 high, so the last
        // one ends at 5600, inside the 6000-row strip.
        const QRectF r(60, 150 + k * 1450, 680, 1100);
        p.fillRect(r, hue(h, 30 * k, 50, 240));
        p.setPen(QPen(ink, 6));
        p.drawRect(r);
        drawNumber(p, page, 400, r.center().y(), 360, ink);
    }
    drawNumber(p, chapter, 400, 70, 80, hue(h, 180, 200, 110));
    return img;
}

// A strip of any height: a gradient, a framed panel every 1500 rows with the page
// number, and the row position (in hundreds) in the margin, so every band differs.
QImage longStrip(std::uint32_t h, int page, int width, int height)
{
    QImage img(width, height, QImage::Format_RGB888);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0, hue(h, 0, 40, 250));
    g.setColorAt(1, hue(h, 140, 90, 190));
    p.fillRect(img.rect(), g);
    const QColor ink(25, 25, 30);
    // A panel is drawn only while at least 600 rows remain below its top. A 3000-row strip gets
    // panels at 100 and 1600. A 2000-row strip gets one panel. A strip of 700 rows or fewer gets
    // none, only the gradient.
    for (int top = 100; top + 600 < height; top += 1500) {
        // The panel is clipped to end 100 rows above the bottom. At height 3000 and top 1600 that
        // is min(1100, 1300), so 1100.
        const QRectF r(60, top, width - 120, std::min(1100, height - top - 100));
        p.fillRect(r, hue(h, top / 50, 50, 240));
        p.setPen(QPen(ink, 6));
        p.drawRect(r);
        drawNumber(p, page, width / 2.0, r.center().y(), std::min(300.0, r.height() * 0.5), ink);
        // The margin number is the panel's top row in hundreds, so 1, 16, 31 and so on, which
        // keeps otherwise identical bands apart.
        drawNumber(p, top / 100, 30, top + 40, 24, hue(h, 200, 200, 100));
    }
    return img;
}

QImage coverImage(std::uint32_t h)
{
    QImage img(500, 700, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 500, 700);
    g.setColorAt(0, hue(h, 0, 200, 230));
    g.setColorAt(1, hue(h, 120, 220, 90));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    for (int k = 0; k < 6; ++k) {
        // Each circle takes its own hash of "hash:index", so the six circles differ from one
        // another but are the same on every run for the same slug.
        const std::uint32_t v = stableHash(std::to_string(h) + ":" + std::to_string(k));
        QColor c = hue(v, 0, 120, 255);
        c.setAlpha(90);
        p.setBrush(c);
        // The radius runs from 40 to 179. The centre's x is v mod 500, and its y uses the next
        // part of v, mod 700.
        const double r = 40 + v % 140;
        p.drawEllipse(QPointF(v % 500, (v / 500) % 700), r, r);
    }
    // A translucent dark band covers the bottom 140 rows.
    p.fillRect(QRectF(0, 560, 500, 140), QColor(0, 0, 0, 110));
    return img;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, as an empty file does. cached() counts
    // both as a miss.
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

ImageFactory::ImageFactory(std::string cacheDir) : m_cacheDir(std::move(cacheDir))
{
    // The format is chosen once. It sets both the encoder and the cache file extension, so JPEG
    // and PNG caches never mix.
    m_jpeg = QImageWriter::supportedImageFormats().contains("jpeg");
}

static ImageData encode(const QImage& img, bool jpeg)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG is written at quality 80. A failed save returns empty ImageData, whose ok() is false.
    const bool ok = jpeg ? img.save(&buffer, "JPEG", 80) : img.save(&buffer, "PNG");
    if (!ok)
        return {};
    return {bytes.toStdString(), jpeg ? "image/jpeg" : "image/png"};
}

ImageData ImageFactory::cached(const std::string& relPath, const std::function<ImageData()>& make)
{
    // For example, "pages/my-slug/3-7" becomes "<cacheDir>/pages/my-slug/3-7.jpg" when JPEG is
    // available.
    const fs::path path = fs::path(m_cacheDir) / (relPath + (m_jpeg ? ".jpg" : ".png"));
    const std::string type = m_jpeg ? "image/jpeg" : "image/png";
    // This first read takes no lock, so cache hits never wait for a generation in progress.
    if (std::string bytes = readFile(path); !bytes.empty())
        return {std::move(bytes), type};
    // The mutex is shared by every image kind, so at most one image is generated at a time in the
    // whole factory.
    std::lock_guard lock(m_mutex); // one generation at a time; a second asker finds the file
    // The file is read again under the lock because another thread may have written it while this
    // one waited.
    if (std::string bytes = readFile(path); !bytes.empty())
        return {std::move(bytes), type};
    ImageData data = make();
    if (!data.ok())
        return data;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // The bytes are written to a side file and then renamed into place. An unlocked reader
    // therefore sees either no file or a complete one, never a partial one.
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.bytes.data(), static_cast<std::streamsize>(data.bytes.size()));
        if (!out)
            return data; // serve it anyway; caching is best effort
    }
    // A failed rename is ignored: the image is still returned and the next request generates it
    // again.
    fs::rename(tmp, path, ec);
    return data;
}

ImageData ImageFactory::page(const std::string& slug, int chapter, int page, bool webtoon)
{
    // The name is "pages/<slug>/<chapter>-<page>", with no size part, so it never clashes with
    // strip() names.
    const std::string rel = "pages/" + slug + "/" + std::to_string(chapter) + "-" + std::to_string(page);
    // The lambda captures by reference, which is safe only because cached() calls it before
    // returning.
    return cached(rel, [&] {
        const std::uint32_t h = stableHash(slug);
        return encode(webtoon ? webtoonStrip(h, chapter, page) : mangaPage(h, chapter, page), m_jpeg);
    });
}

ImageData ImageFactory::strip(const std::string& slug, int chapter, int page, PageSize size)
{
    // The size is part of the name, for example "pages/s/3-7-800x4000", so each size of the same
    // page has its own cache file.
    const std::string rel = "pages/" + slug + "/" + std::to_string(chapter) + "-" + std::to_string(page) + "-"
                            + std::to_string(size.width) + "x" + std::to_string(size.height);
    return cached(rel, [&] { return encode(longStrip(stableHash(slug), page, size.width, size.height), m_jpeg); });
}

ImageData ImageFactory::cover(const std::string& slug)
{
    return cached("covers/" + slug, [&] { return encode(coverImage(stableHash(slug)), m_jpeg); });
}

ImageData ImageFactory::placeholder(int width, int height)
{
    // Placeholders are never cached and are always PNG, whatever m_jpeg says.
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(QColor(200, 200, 205));
    QPainter p(&img);
    p.fillRect(QRectF(width * 0.1, height * 0.1, width * 0.8, height * 0.8), QColor(225, 225, 230));
    // The painter is ended before encoding, so the image is no longer being painted on when it is
    // saved.
    p.end();
    return encode(img, false);
}

ImageData ImageFactory::asset(const std::string& name)
{
    // The suffix test needs a name longer than the suffix, so a bare ".svg" falls through to the
    // generated PNG.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0)
        return {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"40\"><rect width=\"120\" height=\"40\" "
                "rx=\"8\" fill=\"#6a4cff\"/></svg>",
                "image/svg+xml"};
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0) {
        // A fixed GIF byte sequence returned as it is, without going through Qt.
        static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                            0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00,
                                            0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                            0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
        return {std::string(reinterpret_cast<const char*>(gif), sizeof gif), "image/gif"};
    }
    // Any other name gets a 300x60 PNG filled with a colour hashed from the name.
    QImage img(300, 60, QImage::Format_RGB32);
    img.fill(hue(stableHash(name), 0, 90, 200));
    return encode(img, false);
}

} // namespace kserver
