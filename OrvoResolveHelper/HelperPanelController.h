// The floating panel that drops down under the tray icon: a frameless popup holding the
// panel view, made on first show and reused. It hides on close(), on a click anywhere
// outside it, and when another window takes the focus. Main thread only.
#pragma once

#include "OrvoResolveHelper/HelperPanelModel.h"

#include <QRect>
#include <QRectF>
#include <QSizeF>

class HelperPanelView;
class QWidget;

class HelperPanelController {
public:
    explicit HelperPanelController(HelperPanelModel& model);
    ~HelperPanelController();
    HelperPanelController(const HelperPanelController&) = delete;
    HelperPanelController& operator=(const HelperPanelController&) = delete;

    // Where the panel goes for an anchor (the tray icon's frame on screen) in the screen's
    // free area: centred under the anchor, 8 px clear of the area's sides (the right one
    // winning when space is short), its top 6 px below the anchor; above the anchor
    // instead when it does not fit below (a panel at the bottom of the screen). The
    // size is rounded up to whole pixels.
    static QRect frame(const QRectF& anchor, const QSizeF& size, const QRectF& screenArea);

    // Shows the panel under the anchor, laid out for its content and fading in. While it
    // shows, it is fitted again whenever its content changes.
    void show(const QRect& anchor);
    // Hides it at once.
    void close();
    bool isVisible() const;

    // The window, once shown (null before).
    QWidget* panel() const { return panel_; }
    HelperPanelView* view() const { return view_; }

private:
    void makePanel();
    // Sizes the panel for its content as it is now and places it under anchor_.
    void place();

    HelperPanelModel& model_;
    QWidget* panel_ = nullptr;
    HelperPanelView* view_ = nullptr;
    QRect anchor_;
};
