#include "OrvoResolveHelper/ResolveHelperTray.h"

#include "OrvoResolveHelper/OrvoHelperBundle.h"
#include "OrvoResolveHelper/ResolveHelperAgent.h"

#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QSvgRenderer>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cmath>

ResolveHelperTray::ResolveHelperTray(ResolveHelperAgent& agent)
    : agent_(agent),
      panel_(agent.panelModel()),
      pollTimer_(new QTimer(QCoreApplication::instance())),
      trayWait_(new QTimer(QCoreApplication::instance()))
{
    pollTimer_->setInterval(2000);
    QObject::connect(pollTimer_, &QTimer::timeout, [this] { agent_.tick(); });
    trayWait_->setInterval(50);
    trayWait_->setSingleShot(true);
    QObject::connect(trayWait_, &QTimer::timeout, [this] {
        if (!panel_.isVisible()) showPanel();
    });
    // Made even while the desktop shows no tray (the helper may start at login before the
    // tray does): Qt puts the icon there once a tray appears.
    statusItem_ = std::make_unique<QSystemTrayIcon>(menuBarMark());
    statusItem_->setToolTip(plainToolTip("Orvo Resolve"));
    QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) agent_.togglePanel();
    });
    statusItem_->show();
    iconShownAt_ = std::chrono::steady_clock::now();
}

ResolveHelperTray::~ResolveHelperTray() = default;

int ResolveHelperTray::markWidth(double width, double height) { return static_cast<int>(std::round(width / height * 16)); }

QIcon ResolveHelperTray::menuBarMark()
{
    QSvgRenderer renderer(QString::fromStdString(OrvoHelperBundle::brandMark()));
    const QSizeF size = renderer.defaultSize();
    if (!renderer.isValid() || size.height() <= 0) return QIcon::fromTheme("video-x-generic");

    // The mark in white, 16 px high, inside a 1 px black rim: whatever colour the tray
    // has, one of the two stands out from it (macOS draws a template image in the menu
    // bar's own colour; a tray here tells no colour).
    const int width = markWidth(size.width(), size.height());
    QImage shape(width + 2 * markRim, 16 + 2 * markRim, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter painter(&shape);
    renderer.render(&painter, QRectF(markRim, markRim, width, 16));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shape.rect(), Qt::white);
    painter.end();

    QImage mark(shape.size(), QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    painter.begin(&mark);
    for (int dx = -markRim; dx <= markRim; ++dx) {
        for (int dy = -markRim; dy <= markRim; ++dy) painter.drawImage(dx, dy, shape);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(mark.rect(), Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, shape);
    painter.end();
    return QIcon(QPixmap::fromImage(mark));
}

QString ResolveHelperTray::plainToolTip(const std::string& text)
{
    return "<qt>" + QString::fromStdString(text).toHtmlEscaped() + "</qt>";
}

bool ResolveHelperTray::hasStatusItem() const
{
    return statusItem_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

void ResolveHelperTray::setToolTip(const std::string& text)
{
    if (statusItem_) statusItem_->setToolTip(plainToolTip(text));
}

bool ResolveHelperTray::isPanelVisible() const { return panel_.isVisible(); }

void ResolveHelperTray::showPanel()
{
    if (!statusItem_) return;
    QRect anchor = statusItem_->geometry();
    // Until the tray takes the icon, Qt keeps it as a window of its own in the screen's
    // top-left corner. A panel popped then (for a render offer found at start) would
    // stay there, far from the icon, and the first click on the icon would only close
    // it: it waits for the tray a little.
    if (anchor.topLeft() == QPoint(0, 0) && std::chrono::steady_clock::now() < iconShownAt_ + trayTakesIconWithin) {
        trayWait_->start();
        return;
    }
    trayWait_->stop();
    // Some trays do not tell where the icon is; the pointer is on it after a click.
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    panel_.show(anchor);
}

void ResolveHelperTray::closePanel()
{
    trayWait_->stop();
    panel_.close();
}

void ResolveHelperTray::startTicking() { pollTimer_->start(); }

void ResolveHelperTray::stopTicking() { pollTimer_->stop(); }

void ResolveHelperTray::removeStatusItem()
{
    trayWait_->stop();
    statusItem_.reset();
}

void ResolveHelperTray::terminate() { QCoreApplication::quit(); }
