#include "main/wizard.h"

namespace dorvel {

int runWizard() { return 0; }

}  // namespace dorvel
