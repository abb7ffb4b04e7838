#include "about/about_dialog.h"

#include "about/about_logic.h"
#include "about/app_identity.h"
#include "about/app_version.h"

#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>
#include <QWindow>

namespace orvane {

namespace {

// Places a control by its designed twips.
void placeTwips(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                        TwipsToPixels(height));
}

QLabel *makeLabel(QWidget *parent, const char *objectName, const QString &text, bool black)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    if (black) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    }
    return label;
}

// The banner and the icon at a screen's pixel ratio. At 1 they are the designed pictures
// themselves; above it, the icon is painted from its SVG and the banner taken from its
// double-size painting, so neither is an enlarged bitmap.
QPixmap bannerPixmap(qreal ratio)
{
    if (ratio <= 1.0)
        return QPixmap(QStringLiteral(":/orvane/banner.png"));
    QPixmap large(QStringLiteral(":/orvane/banner@2x.png"));
    const QSize device(qRound(330 * ratio), qRound(100 * ratio));
    if (large.size() != device)
        large = large.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    large.setDevicePixelRatio(ratio);
    return large;
}

QPixmap iconPixmap(qreal ratio)
{
    if (ratio <= 1.0)
        return QPixmap(QStringLiteral(":/orvane/icon.png"));
    const int side = qRound(32 * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer svg(QStringLiteral(":/orvane/icon.svg"));
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// How often, and how long, a shown dialog looks for the frame a window manager puts round it:
// often at first, then seldom for a while (a busy or starting window manager may take seconds);
// once framed, how long the frame must stay where it belongs before the watch ends, and how
// often the dialog is put back (a window manager may still apply its own placement once).
constexpr int kFrameCheckMs = 20;
constexpr int kQuickFrameChecks = 100;
constexpr int kSlowFrameCheckMs = 250;
constexpr int kFrameChecks = kQuickFrameChecks + 120;
constexpr int kSettledChecks = 10;
constexpr int kMaxReplacements = 3;

// The fingertip of the hand in ImageList1, where the click lands.
constexpr int kHandHotX = 14;
constexpr int kHandHotY = 2;

} // namespace

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

frmAbout::frmAbout(QWidget *parent, UrlOpener opener)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_opener(std::move(opener))
{
    EnsureAboutResources();
    if (!m_opener)
        m_opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    setObjectName(QStringLiteral("frmAbout"));
    setWindowIcon(ProgramIcon());
    setModal(true);
    setFixedSize(TwipsToPixels(4935), TwipsToPixels(4080));

    m_imageList1 = { QPixmap(QStringLiteral(":/orvane/hand.png")) };

    m_image1 = new QLabel(this);
    m_image1->setObjectName(QStringLiteral("Image1"));
    placeTwips(m_image1, 0, 0, 4950, 1500);

    m_picIcon = new QLabel(this);
    m_picIcon->setObjectName(QStringLiteral("picIcon"));
    paintPictures();
    placeTwips(m_picIcon, 180, 1620, 480, 480);

    m_lblTitle = makeLabel(this, "lblTitle", QString(), true);
    placeTwips(m_lblTitle, 960, 1680, 3885, 255);
    m_lblVersion = makeLabel(this, "lblVersion", QString(), false);
    placeTwips(m_lblVersion, 945, 1980, 3885, 210);
    m_lblDescription
        = makeLabel(this, "lblDescription", QString::fromUtf8(kAboutDescription), true);
    placeTwips(m_lblDescription, 945, 2250, 3885, 210);
    m_lblAuthor = makeLabel(this, "lblAuthor", QString::fromUtf8(kAboutAuthor), true);
    placeTwips(m_lblAuthor, 945, 2520, 3885, 210);
    m_lblPhone = makeLabel(this, "lblPhone", QString::fromUtf8(kAboutPhone), true);
    placeTwips(m_lblPhone, 960, 2790, 3885, 210);

    m_lblHttp = new ClickLabel(QString::fromUtf8(kProductAddress), this);
    m_lblHttp->setObjectName(QStringLiteral("lblHttp"));
    QFont linkFont;
    // SimSun where it is installed, else a CJK face the set-up installs, else the default.
    linkFont.setFamilies({ QStringLiteral("宋体"), QStringLiteral("SimSun"),
                           QStringLiteral("WenQuanYi Micro Hei"),
                           QStringLiteral("Noto Sans CJK SC") });
    linkFont.setPointSize(9);
    linkFont.setUnderline(true);
    m_lblHttp->setFont(linkFont);
    QPalette linkPalette = m_lblHttp->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_lblHttp->setPalette(linkPalette);
    placeTwips(m_lblHttp, 960, 3000, 2205, 210);

    m_cmdOK = new QPushButton(QStringLiteral("确定"), this);
    m_cmdOK->setObjectName(QStringLiteral("cmdOK"));
    m_cmdOK->setDefault(true);
    placeTwips(m_cmdOK, 1680, 3480, 1500, 345);

    m_frameWatch.setInterval(kFrameCheckMs);
    connect(&m_frameWatch, &QTimer::timeout, this, &frmAbout::placeByFrameOnceFramed);

    connect(m_cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(m_lblHttp, &ClickLabel::clicked, this, &frmAbout::lblHttp_Click);
    // Escape ends in reject(), which closes the dialog just as OK does.

    Form_Load();
}

void frmAbout::Form_Load()
{
    setWindowTitle(AboutCaption(ApplicationTitle()));
    m_lblVersion->setText(VersionLine(kVersionMajor, kVersionMinor, kVersionRevision));
    m_lblTitle->setText(ApplicationTitle());
    // The hand over the link: the first image of ImageList1.
    m_lblHttp->setCursor(QCursor(m_imageList1.first(), kHandHotX, kHandHotY));
}

void frmAbout::paintPictures()
{
    const qreal ratio = devicePixelRatioF();
    m_image1->setPixmap(bannerPixmap(ratio));
    m_picIcon->setPixmap(iconPixmap(ratio));
}

void frmAbout::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Shown, the dialog is on its screen, whose ratio may differ from the owner's.
    paintPictures();
    placeOnScreen();
    // A window manager frames the dialog after this, and may put its client where the frame's
    // corner was meant to go: once the frame is known, the dialog is placed by it.
    const QWindow *own = windowHandle();
    if (own && own->frameMargins().isNull()) {
        m_frameChecks = 0;
        m_settledChecks = 0;
        m_replacements = 0;
        m_frameWatch.start(kFrameCheckMs);
    }
}

void frmAbout::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // Framing moves the client: the frame is usually known by now.
    if (m_frameWatch.isActive())
        placeByFrameOnceFramed();
}

void frmAbout::placeByFrameOnceFramed()
{
    const QWindow *own = windowHandle();
    if (!isVisible() || !own || ++m_frameChecks > kFrameChecks) {
        m_frameWatch.stop(); // no window manager: the first placement stands
        return;
    }
    if (m_frameChecks == kQuickFrameChecks)
        m_frameWatch.setInterval(kSlowFrameCheckMs);
    if (own->frameMargins().isNull())
        return;
    const QScreen *where = screen();
    if (!where)
        return;
    const QPoint wanted
        = AboutPlacementPixels(where->geometry(), size().grownBy(own->frameMargins()));
    if (own->framePosition() == wanted) {
        if (++m_settledChecks >= kSettledChecks)
            m_frameWatch.stop();
        return;
    }
    m_settledChecks = 0;
    if (++m_replacements > kMaxReplacements) {
        m_frameWatch.stop(); // the window manager places it its own way: leave it there
        return;
    }
    placeOnScreen();
}

void frmAbout::placeOnScreen()
{
    const QScreen *where = screen();
    if (!where)
        return;
    // Placed by its outer size, frame included. A window manager frames the dialog only after
    // this first show, so until then the frame comes from the owner's.
    const QWindow *own = windowHandle();
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QWindow *ownerWindow = owner ? owner->windowHandle() : nullptr;
    const QSize outer = AboutOuterSize(size(), own ? own->frameMargins() : QMargins(),
                                       ownerWindow ? ownerWindow->frameMargins() : QMargins());
    // move() places the frame's corner, known or not.
    move(AboutPlacementPixels(where->geometry(), outer));
}

void frmAbout::cmdOK_Click()
{
    accept();
}

void frmAbout::lblHttp_Click()
{
    // Each click opens the page again; the dialog stays open.
    m_opener(QUrl(QString::fromUtf8(kProductAddress)));
}

void ShowAbout(QWidget *owner)
{
    frmAbout dialog(owner);
    dialog.exec();
}

} // namespace orvane
