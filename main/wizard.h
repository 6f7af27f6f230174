// The wizard server: start-up, the loopback web bridge and its lifetime.
#pragma once

namespace dorvel {

// Runs the wizard until the process ends; returns the exit status.
int runWizard();

}  // namespace dorvel
