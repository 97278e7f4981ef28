#include "tavrix_sim/module_model.h"

namespace tavrix_sim {

Answer ModuleModel::serve(const Access& access, bool bus_ok) {
    const bool reachable = fitted_ && bus_ok;
    switch (access.op) {
    case Op::Construct:
        constructed(access.value);
        return Answer::returns(code::Ok);
    case Op::Destroy:
    case Op::StopThreads:
        return Answer::returns(code::Ok);
    case Op::ConnectionTest:
        return Answer::returns(reachable ? code::Ok : code::NotAvailable);
    case Op::Init:
        if (!reachable) {
            return Answer::returns(code::NotAvailable);
        }
        if (const int refused = init_check(); refused != code::Ok) {
            return Answer::returns(refused);
        }
        // init() brings the module to its power-on state, also a second time.
        power_on();
        initialised_ = true;
        return Answer::returns(code::Ok);
    default:
        break;
    }
    // Until init() the library has no link to the module: nothing is served.
    if (!initialised_) {
        return refuse(access.op);
    }
    return serve_initialised(access);
}

}  // namespace tavrix_sim
