// What the helper's panel shows and what its buttons do: five published values the
// agent assigns on every panel update, each assignment announced to the observers (the
// view), and six callbacks the agent sets once at start. Main thread only.
#pragma once

#include "Resolve/CloudLibrary/ResolveCloudStatus.h"
#include "Resolve/HelperFiles/ResolveActivitySnapshot.h"
#include "Resolve/HelperFiles/ResolveHelperSnapshot.h"
#include "Resolve/HelperFiles/ResolveRenderOffer.h"

#include <functional>
#include <optional>
#include <vector>

class HelperPanelModel {
public:
    using Callback = std::function<void()>;

    // Empty records, the forwarder off, no offer, keepAwake as stored right now.
    HelperPanelModel();

    const ResolveHelperSnapshot& helper() const { return helper_; }
    const ResolveActivitySnapshot& activity() const { return activity_; }
    const ResolveCloudStatus& cloud() const { return cloud_; }
    bool keepAwake() const { return keepAwake_; }
    const std::optional<ResolveRenderOffer>& renderOffer() const { return renderOffer_; }

    // Each assignment is announced, also when the value did not change.
    void setHelper(ResolveHelperSnapshot value);
    void setActivity(ResolveActivitySnapshot value);
    void setCloud(ResolveCloudStatus value);
    void setKeepAwake(bool value);
    void setRenderOffer(std::optional<ResolveRenderOffer> value);

    // Called after every assignment.
    void observe(Callback observer);

    Callback onOpenOrvo = [] {};
    Callback onSync = [] {};
    Callback onToggleKeepAwake = [] {};
    Callback onQuit = [] {};
    Callback onUploadRender = [] {};
    Callback onDismissRender = [] {};

private:
    void announce();

    ResolveHelperSnapshot helper_ = ResolveHelperSnapshot::empty();
    ResolveActivitySnapshot activity_ = ResolveActivitySnapshot::empty();
    ResolveCloudStatus cloud_ = ResolveCloudStatus::off();
    bool keepAwake_;
    std::optional<ResolveRenderOffer> renderOffer_;
    std::vector<Callback> observers_;
};
