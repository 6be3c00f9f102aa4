#pragma once
// A cover picture: loads its address through the process's image cache (memory, disk, then
// network), decoded no wider than the item, and draws it scaled to cover the item (cropped,
// centred, corners rounded, and the optional dark band at its bottom), the drawing being
// prepared on a worker thread so that a grid scrolling in new covers does not wait for it. Its status and error text let the view show a spinner or an error view; its
// size never depends on the image, so nothing moves when the image arrives.
#include <QImage>
#include <QTimer>
#include <QQuickItem>
#include <QString>

namespace kestrova {

class CoverImage : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY statusChanged)
    // Still loading a while after the load started (a spinner then tells the wait; covers
    // that arrive at once, or pass by in a scrolling grid, never show one).
    Q_PROPERTY(bool slowLoading READ isSlowLoading NOTIFY slowLoadingChanged)
    // Rounded corners (both renderers): the picture is drawn into a rounded shape.
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(bool roundBottom READ roundBottom WRITE setRoundBottom NOTIFY shapeChanged)
    // The height of a dark band over the bottom of the picture (clear to 70 % black), so
    // that text over it stays readable; 0: none.
    Q_PROPERTY(int shade READ shade WRITE setShade NOTIFY shapeChanged)

public:
    enum class Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit CoverImage(QQuickItem* parent = nullptr);
    ~CoverImage() override;

    QString source() const { return m_source; }
    void setSource(const QString& source);
    Status status() const { return m_status; }
    QString errorString() const { return m_error; }
    bool isSlowLoading() const { return m_slowLoading; }
    // How long a load runs before it counts as slow.
    static constexpr int kSlowLoadingMs = 300;
    const QImage& image() const { return m_image; }
    int radius() const { return m_radius; }
    void setRadius(int radius);
    bool roundBottom() const { return m_roundBottom; }
    void setRoundBottom(bool round);
    int shade() const { return m_shade; }
    void setShade(int shade);
    // The picture as it is drawn (null until then).
    const QImage& composed() const { return m_composed; }

    // The picture as drawn in a box of `box` pixels: scaled to cover, centred, cropped, with
    // the corners rounded (the bottom ones only when `roundBottom`), and the dark band of
    // `shade` pixels at the bottom.
    static QImage compose(const QImage& image, const QSize& box, qreal radius, bool roundBottom, qreal shade = 0);

    // The part of an image of `imageSize` shown in a box of `boxSize` (scaled to cover).
    static QRectF coverSourceRect(const QSizeF& imageSize, const QSizeF& boxSize);

signals:
    void sourceChanged();
    void statusChanged();
    void shapeChanged();
    void slowLoadingChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void releaseResources() override;

private:
    void setStatus(Status status, const QString& error = QString());
    void startLoad();
    void setSlowLoading(bool slow);

    QString m_source;
    Status m_status = Status::Null;
    QString m_error;
    QImage m_image;     // as decoded
    QImage m_composed;  // as drawn, at the item's size in pixels
    int m_radius = 0;
    bool m_roundBottom = true;
    int m_shade = 0;
    bool m_loadPending = false;
    bool m_slowLoading = false;
    QTimer* m_slowTimer = nullptr;
    bool m_textureDirty = false;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive;
};

} // namespace kestrova
