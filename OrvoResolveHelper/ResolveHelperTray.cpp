#include "OrvoResolveHelper/ResolveHelperTray.h"

#include "OrvoResolveHelper/OrvoHelperBundle.h"
#include "OrvoResolveHelper/ResolveHelperAgent.h"

#include <QCoreApplication>
#include <QCursor>
#include <QSvgRenderer>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cmath>

ResolveHelperTray::ResolveHelperTray(ResolveHelperAgent& agent)
    : agent_(agent), panel_(agent.panelModel()), pollTimer_(new QTimer(QCoreApplication::instance()))
{
    pollTimer_->setInterval(2000);
    QObject::connect(pollTimer_, &QTimer::timeout, [this] { agent_.tick(); });
    // Made even while the desktop shows no tray (the helper may start at login before the
    // tray does): Qt puts the icon there once a tray appears.
    statusItem_ = std::make_unique<QSystemTrayIcon>(menuBarMark());
    statusItem_->setToolTip(plainToolTip("Orvo Resolve"));
    QObject::connect(statusItem_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) agent_.togglePanel();
    });
    statusItem_->show();
}

ResolveHelperTray::~ResolveHelperTray() = default;

int ResolveHelperTray::markWidth(double width, double height) { return static_cast<int>(std::round(width / height * 16)); }

QIcon ResolveHelperTray::menuBarMark()
{
    QSvgRenderer renderer(QString::fromStdString(OrvoHelperBundle::brandMark()));
    const QSizeF size = renderer.defaultSize();
    if (renderer.isValid() && size.height() > 0) {
        QPixmap pixmap(markWidth(size.width(), size.height()), 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        QIcon icon(pixmap);
        icon.setIsMask(true);
        return icon;
    }
    return QIcon::fromTheme("video-x-generic");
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
    // Some trays do not tell where the icon is; the pointer is on it after a click.
    if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    panel_.show(anchor);
}

void ResolveHelperTray::closePanel() { panel_.close(); }

void ResolveHelperTray::startTicking() { pollTimer_->start(); }

void ResolveHelperTray::stopTicking() { pollTimer_->stop(); }

void ResolveHelperTray::removeStatusItem() { statusItem_.reset(); }

void ResolveHelperTray::terminate() { QCoreApplication::quit(); }
