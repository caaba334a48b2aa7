// The thermal model and the planner of a PredictiveOptimumStart block, open to
// the tests.
#pragma once

struct OptimumStart_Model;
struct OptimumStart_Plan;

// The block instance's model and planner (either out may be NULL).
void Logics_PredictiveOptimumStart_Parts(void* instance, OptimumStart_Model** model, OptimumStart_Plan** plan);
