#include "OrvoResolveHelper/HelperPanelModel.h"

#include "OrvoResolveHelper/ResolveKeepAwake.h"

HelperPanelModel::HelperPanelModel() : keepAwake_(ResolveKeepAwake::isEnabled()) {}

void HelperPanelModel::setHelper(ResolveHelperSnapshot value)
{
    helper_ = std::move(value);
    announce();
}

void HelperPanelModel::setActivity(ResolveActivitySnapshot value)
{
    activity_ = std::move(value);
    announce();
}

void HelperPanelModel::setCloud(ResolveCloudStatus value)
{
    cloud_ = std::move(value);
    announce();
}

void HelperPanelModel::setKeepAwake(bool value)
{
    keepAwake_ = value;
    announce();
}

void HelperPanelModel::setRenderOffer(std::optional<ResolveRenderOffer> value)
{
    renderOffer_ = std::move(value);
    announce();
}

void HelperPanelModel::observe(Callback observer) { observers_.push_back(std::move(observer)); }

void HelperPanelModel::announce()
{
    for (const auto& observer : observers_) observer();
}
