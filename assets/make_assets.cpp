// Paints the product's pictures: the About banner, the program icon (for the window and, at
// every size, for the desktop's icon theme) and the link's hand cursor.
// The PNGs in this folder are this program's output; run assets/generate.sh after a change here.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// 330 x 100, 24-bit colour, no alpha: the strip across the top of the About dialog. Painted
// `scale` times larger for screens of that pixel ratio (banner@2x.png).
QImage paintBanner(int scale = 1)
{
    QImage image(330 * scale, 100 * scale, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);

    QLinearGradient sky(0, 0, 330, 100);
    sky.setColorAt(0.0, QColor(16, 42, 92));
    sky.setColorAt(1.0, QColor(22, 120, 140));
    p.fillRect(QRect(0, 0, 330, 100), sky);

    // A fan of pages on the right: many files changed at once.
    for (int i = 0; i < 5; ++i) {
        const QRectF page(232 + i * 14, 14 + i * 6, 40, 52);
        p.setPen(QPen(QColor(20, 40, 70), 1));
        p.setBrush(QColor(250, 250, 245 - i * 8));
        p.drawRect(page);
        p.setPen(QPen(QColor(120, 150, 190), 2));
        for (int line = 0; line < 5; ++line) {
            const qreal y = page.top() + 10 + line * 8;
            p.drawLine(QPointF(page.left() + 6, y), QPointF(page.right() - 6 - (line % 2) * 8, y));
        }
        p.setPen(QPen(QColor(240, 150, 30), 3));
        const qreal y = page.top() + 18;
        p.drawLine(QPointF(page.left() + 6, y), QPointF(page.left() + 24, y));
    }

    QFont title(QStringLiteral("WenQuanYi Micro Hei"));
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(16, 18, 230, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Orvane Replace"));

    QFont tagline(QStringLiteral("WenQuanYi Micro Hei"));
    tagline.setPixelSize(12);
    p.setFont(tagline);
    p.setPen(QColor(200, 225, 240));
    p.drawText(QRectF(18, 60, 220, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("One edit, thousands of files"));
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// The program icon's drawing, in a 32 x 32 space: a page with lines of text and an orange
// stroke being rewritten. The window's 32-pixel icon, the desktop's icons at every size and the
// scalable SVG all come from these shapes, so they stay one picture.
const QColor kIconInk(16, 42, 92);
const QColor kIconFold(200, 215, 235);
const QColor kIconLine(22, 120, 140);
const QColor kIconMark(240, 150, 30);
const QPolygonF kIconPage({ QPointF(5.5, 2.5), QPointF(20.5, 2.5), QPointF(26.5, 8.5),
                            QPointF(26.5, 29.5), QPointF(5.5, 29.5) });
const QPolygonF kIconCorner({ QPointF(20.5, 2.5), QPointF(20.5, 8.5), QPointF(26.5, 8.5) });
constexpr int kIconLineRows[] = { 12, 16, 24 };
const QLineF kIconTextLine(9, 0, 23, 0); // moved down to each row
const QLineF kIconMarkLine(9, 20, 20, 20);

// The reverse-DNS id the desktop knows the program by: the icon's file name.
constexpr char kDesktopId[] = "example.orvane.Replace";
// The sizes of the desktop's icon theme folders (hicolor/<n>x<n>/apps).
constexpr int kThemeIconSizes[] = { 16, 24, 32, 48, 64, 128, 256 };

void drawIcon(QPainter &p)
{
    QPainterPath page;
    page.addPolygon(kIconPage);
    page.closeSubpath();
    p.setPen(QPen(kIconInk, 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setBrush(kIconFold);
    p.drawPolygon(kIconCorner);

    p.setPen(QPen(kIconLine, 2));
    for (int y : kIconLineRows)
        p.drawLine(kIconTextLine.translated(0, y));
    p.setPen(QPen(kIconMark, 3));
    p.drawLine(kIconMarkLine);
}

// The icon at size x size pixels, full colour with alpha.
QImage paintIconAt(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    drawIcon(p);
    p.end();
    return image;
}

// 32 x 32 in 256 colours: the window's own icon.
QImage paintIcon()
{
    return paintIconAt(32).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
}

// The same shapes as SVG, with QPen's default square caps and bevel joins.
QByteArray iconSvg()
{
    const auto number = [](qreal v) { return QByteArray::number(v, 'g', 6); };
    const auto points = [&](const QPolygonF &polygon) {
        QByteArray text;
        for (const QPointF &point : polygon)
            text += (text.isEmpty() ? "" : " ") + number(point.x()) + ',' + number(point.y());
        return text;
    };
    const auto line = [&](const QLineF &l, const QColor &color, int width) {
        return "  <line x1=\"" + number(l.x1()) + "\" y1=\"" + number(l.y1()) + "\" x2=\""
            + number(l.x2()) + "\" y2=\"" + number(l.y2()) + "\" stroke=\""
            + color.name().toLatin1() + "\" stroke-width=\"" + QByteArray::number(width) + "\"/>\n";
    };
    QByteArray svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\""
                     " viewBox=\"0 0 32 32\" stroke-linecap=\"square\""
                     " stroke-linejoin=\"bevel\">\n";
    svg += "  <polygon points=\"" + points(kIconPage) + "\" fill=\"#ffffff\" stroke=\""
        + kIconInk.name().toLatin1() + "\" stroke-width=\"1\"/>\n";
    svg += "  <polygon points=\"" + points(kIconCorner) + "\" fill=\"" + kIconFold.name().toLatin1()
        + "\" stroke=\"" + kIconInk.name().toLatin1() + "\" stroke-width=\"1\"/>\n";
    for (int y : kIconLineRows)
        svg += line(kIconTextLine.translated(0, y), kIconLine, 2);
    svg += line(kIconMarkLine, kIconMark, 3);
    svg += "</svg>\n";
    return svg;
}

// 32 x 32 in 16 colours: a hand with the index finger pointing up; the fingertip is at (13, 1).
QImage paintHand()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);

    QPainterPath hand;
    hand.setFillRule(Qt::WindingFill);
    hand.addRoundedRect(QRectF(11.5, 1.5, 5, 16), 2.5, 2.5); // index finger
    hand.addRoundedRect(QRectF(16.5, 10.5, 4, 9), 2, 2); // middle finger
    hand.addRoundedRect(QRectF(20.5, 11.5, 4, 9), 2, 2); // ring finger
    hand.addRoundedRect(QRectF(24.5, 13.5, 3.5, 8), 1.75, 1.75); // little finger
    hand.addRoundedRect(QRectF(11.5, 14.5, 16.5, 14), 3, 3); // palm
    QPainterPath thumb;
    thumb.moveTo(12, 17);
    thumb.lineTo(6, 13);
    thumb.lineTo(4, 15);
    thumb.lineTo(11.5, 25);
    thumb.closeSubpath();
    hand = hand.united(thumb).simplified();

    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    // Knuckle creases so the fingers read as fingers.
    p.drawLine(QPointF(16.5, 15), QPointF(16.5, 18));
    p.drawLine(QPointF(20.5, 15), QPointF(20.5, 18));
    p.drawLine(QPointF(24.5, 16), QPointF(24.5, 18));
    p.end();

    QList<QRgb> sixteen;
    for (QRgb c : { 0x00000000u, 0xff000000u, 0xffffffffu, 0xff808080u, 0xffc0c0c0u, 0xff800000u,
                    0xff008000u, 0xff808000u, 0xff000080u, 0xff800080u, 0xff008080u, 0xffff0000u,
                    0xff00ff00u, 0xffffff00u, 0xff0000ffu, 0xffff00ffu })
        sixteen.append(c);
    return image.convertToFormat(QImage::Format_Indexed8, sixteen, Qt::ThresholdDither);
}

bool save(const QImage &image, const QDir &dir, const char *name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The desktop's icon theme layout under out/hicolor: a PNG per size and the scalable SVG.
bool saveThemeIcons(const QDir &out)
{
    const QString name = QString::fromLatin1(kDesktopId);
    for (int size : kThemeIconSizes) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        if (!out.mkpath(folder)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(out.filePath(folder)));
            return false;
        }
        const QByteArray file
            = (folder + QLatin1Char('/') + name + QStringLiteral(".png")).toLatin1();
        if (!save(paintIconAt(size), out, file.constData()))
            return false;
    }
    const QString folder = QStringLiteral("hicolor/scalable/apps");
    QFile svg(out.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".svg")));
    if (!out.mkpath(folder) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || svg.write(iconSvg()) < 0 || !svg.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Painting needs fonts but no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const bool ok = save(paintBanner(), out, "banner.png")
        && save(paintBanner(2), out, "banner@2x.png") && save(paintIcon(), out, "icon.png")
        && save(paintHand(), out, "hand.png") && saveThemeIcons(out);
    return ok ? 0 : 1;
}
