#pragma once

// What a network dataset shares with the objects it hands out (attributes, parameters, sources, the
// engine): the published model, the parameter values set since, the engine's topology and the workspace
// that holds the sources' feature classes. Those objects keep the state, never the dataset, so nothing
// they hold can form a cycle with it. One thread at a time, as every dataset object.

#include <memory>
#include <vector>

#include "host/core/storage.h"
#include "host/model/NetworkModel.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/libs/ravel.h"

struct IFeatureWorkspace;
struct ISpatialReference;

namespace host {

struct DatasetState {
    // The model elements and forward stars read from now on. Refresh replaces it by a copy holding the
    // parameter values below; objects made before keep the model they were given.
    std::shared_ptr<const NetworkModel> model;
    // The current value of each parameter, per attribute in declaration order (put_Value writes here).
    std::vector<std::vector<ParameterValue>> parameterValues;
    RV::Topology topology;
    // The sources' common reference, given to their feature classes' shapes.
    ComPtr<ISpatialReference> spatialReference;
    // Made on the first request for a source's feature class.
    ComPtr<IFeatureWorkspace> featureWorkspace;
};

}  // namespace host
