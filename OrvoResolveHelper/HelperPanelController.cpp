#include "OrvoResolveHelper/HelperPanelController.h"

#include "OrvoResolveHelper/HelperPanelView.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLayout>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

HelperPanelController::HelperPanelController(HelperPanelModel& model) : model_(model) {}

HelperPanelController::~HelperPanelController() { delete panel_; }

QRect HelperPanelController::frame(const QRectF& anchor, const QSizeF& size, const QRectF& screenArea)
{
    const double width = std::ceil(size.width());
    const double height = std::ceil(size.height());
    double x = anchor.center().x() - width / 2;
    if (x <= screenArea.left() + 8) x = screenArea.left() + 8;
    if (screenArea.right() - width - 8 < x) x = screenArea.right() - width - 8;
    double y = anchor.bottom() + 6;
    if (y + height > screenArea.bottom() && anchor.top() - 6 - height >= screenArea.top()) {
        y = anchor.top() - 6 - height;
    }
    return QRect(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), static_cast<int>(width),
                 static_cast<int>(height));
}

void HelperPanelController::makePanel()
{
    // A popup closes itself on any click outside it and when it loses the focus.
    panel_ = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    panel_->setObjectName("helperPanel");
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* container = new QFrame(panel_);
    container->setObjectName("panelContainer");
    container->setStyleSheet(QString("QFrame#panelContainer { background: palette(window); border-radius: 20px; }"));
    auto* inner = new QVBoxLayout(container);
    inner->setContentsMargins(0, 0, 0, 0);
    view_ = new HelperPanelView(model_, container);
    inner->addWidget(view_);
    layout->addWidget(container);
    panel_->resize(340, 420);
    // A panel that shows follows its content: taller for a new card, shorter when it goes.
    view_->onContentChanged = [this] {
        if (isVisible()) place();
    };
}

void HelperPanelController::place()
{
    // Wrapped texts need their width to know their height: size from the layout at the
    // panel's width, with the content as it is now (widgets shown or hidden a moment ago
    // have only asked for a new layout so far).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QLayout* layout = panel_->layout();
    layout->activate();
    QSizeF size = panel_->sizeHint().isValid() ? QSizeF(panel_->sizeHint()) : QSizeF(320, 420);
    if (layout->hasHeightForWidth()) size.setHeight(layout->totalHeightForWidth(static_cast<int>(std::ceil(size.width()))));
    QScreen* screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRectF area = screen ? QRectF(screen->availableGeometry()) : QRectF();
    panel_->setGeometry(frame(anchor_, size, area));
}

void HelperPanelController::show(const QRect& anchor)
{
    if (!panel_) makePanel();
    anchor_ = anchor;
    view_->refresh();
    place();
    panel_->setWindowOpacity(0);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    auto* fade = new QPropertyAnimation(panel_, "windowOpacity", panel_);
    fade->setDuration(140);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void HelperPanelController::close()
{
    if (panel_) panel_->hide();
}

bool HelperPanelController::isVisible() const { return panel_ && panel_->isVisible(); }
