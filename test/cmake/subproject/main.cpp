// Compiles with a warning of its own: the library's targets must not turn it
// into an error.
#warning "a warning of the consuming project"
#include "ConfigNode.h"

int main() {
    return QEL::CreateConfigNode(QEL::ConfigType::JSON) == nullptr ? 1 : 0;
}
