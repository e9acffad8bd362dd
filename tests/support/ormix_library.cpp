/*
 * Loads the built manager library and binds its exports to typed pointers, starting a service
 * process first when the run is in client mode. Load() begins by undoing any earlier load, and
 * Unload() takes things down in the reverse order: library, pointers, service, environment
 * variable.
 */
#include "ormix_library.h"

#include "platform/platform.h"
#include "service_process.h"
#include "test_platform.h"

namespace ormix_test {

namespace platform = ormix::platform;

namespace {

// Function is deduced from the target pointer, so the cast takes its type from the declaration in
// ormix.h. On failure the target is left as it was.
template <typename Function>
bool Resolve(void *library, const char *name, Function *target, std::string *missing) {
    void *address = platform::ResolveSymbol(library, name);
    if (address == nullptr) {
        if (!missing->empty()) *missing += ", ";
        *missing += name;
        return false;
    }
    *target = reinterpret_cast<Function>(address);
    return true;
}

}  // namespace

std::string OrmixLibrary::DefaultPath() {
    char directory[1024];
    platform::ExecutableDirectory(directory, sizeof directory);
    char name[64];
    platform::SharedLibraryFileName("ORMIXW64", name, sizeof name);
    return std::string(directory) + name;
}

OrmixLibrary::OrmixLibrary() = default;

// Defined here, where ServiceProcess is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
OrmixLibrary::~OrmixLibrary() {
    Unload();
}

bool OrmixLibrary::Load(const std::string &path) {
    Unload();
    path_ = path;
    error_.clear();
    // In the client-mode run every load gets a service of its own, started
    // for the installation the test made, unless the test chose one itself.
    if (ClientModeRun() && !platform::EnvironmentIsSet("ORMIX_SERVICE")) {
        service_.reset(new ServiceProcess);
        if (!service_->Start(ServiceProcess::NewAddress())) {
            error_ = service_->Error();
            service_.reset();
            return false;
        }
        // Set before the library is loaded, so that its load hook can already see the address.
        platform::SetEnvironmentValue("ORMIX_SERVICE", service_->Address().c_str());
    }
    handle_ = platform::LoadDynamicLibrary(path.c_str());
    if (handle_ == nullptr) {
        error_ = "cannot load " + path;
        return false;
    }
    std::string missing;
    bool all = true;
    // &= does not short-circuit, so every export is tried and the error names all that are
    // missing, as in "lacks LitContexte, usDump".
    all &= Resolve(handle_, "OuvrirSession", &OuvrirSession, &missing);
    all &= Resolve(handle_, "FermerSession", &FermerSession, &missing);
    all &= Resolve(handle_, "DebutExclusivite", &DebutExclusivite, &missing);
    all &= Resolve(handle_, "FinExclusivite", &FinExclusivite, &missing);
    all &= Resolve(handle_, "EcritContexte", &EcritContexte, &missing);
    all &= Resolve(handle_, "LitContexte", &LitContexte, &missing);
    all &= Resolve(handle_, "usDump", &usDump, &missing);
    all &= Resolve(handle_, "Echange", &Echange, &missing);
    all &= Resolve(handle_, "LireVersion", &LireVersion, &missing);
    all &= Resolve(handle_, "InitOrmix", &InitOrmix, &missing);
    if (!all) {
        error_ = path + " lacks " + missing;
        // Also resets the pointers that did resolve. The message set above survives, since
        // Unload() leaves error_ alone.
        Unload();
        return false;
    }
    return true;
}

void OrmixLibrary::Unload() {
    // The library goes first: its unload hook runs while the service it is a client of is still
    // up.
    if (handle_ != nullptr) platform::FreeDynamicLibrary(handle_);
    handle_ = nullptr;
    ClearEntryPoints();
    if (service_ != nullptr) {
        // Its end is the teardown an in-process unload makes.
        service_->Stop();
        service_.reset();
        // Left set, the variable would look like a test's own choice to the next Load(), which
        // would then start no service. It is removed only when this object set it.
        platform::UnsetEnvironmentValue("ORMIX_SERVICE");
    }
}

void OrmixLibrary::ClearEntryPoints() {
    OuvrirSession = nullptr;
    FermerSession = nullptr;
    DebutExclusivite = nullptr;
    FinExclusivite = nullptr;
    EcritContexte = nullptr;
    LitContexte = nullptr;
    usDump = nullptr;
    Echange = nullptr;
    LireVersion = nullptr;
    InitOrmix = nullptr;
}

}  // namespace ormix_test
