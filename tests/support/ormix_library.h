// The built manager library, loaded by path from the directory of the test
// executable, with its ten exported functions resolved into typed pointers.
#pragma once

#include <memory>
#include <string>

#include "ormix.h"

namespace ormix_test {

class ServiceProcess;

class OrmixLibrary {
   public:
    OrmixLibrary();
    ~OrmixLibrary();
    OrmixLibrary(const OrmixLibrary &) = delete;
    OrmixLibrary &operator=(const OrmixLibrary &) = delete;

    // Full path of the built library next to the test executable.
    static std::string DefaultPath();

    // Loads the library (running its load hook) and resolves every export.
    // False, with the reason in Error(), when the file does not load or an
    // export is missing; nothing stays loaded then.
    bool Load(const std::string &path = DefaultPath());
    // Unloads it (running its unload hook); harmless when not loaded.
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string &Path() const { return path_; }
    const std::string &Error() const { return error_; }

    decltype(&::OuvrirSession) OuvrirSession = nullptr;
    decltype(&::FermerSession) FermerSession = nullptr;
    decltype(&::DebutExclusivite) DebutExclusivite = nullptr;
    decltype(&::FinExclusivite) FinExclusivite = nullptr;
    decltype(&::EcritContexte) EcritContexte = nullptr;
    decltype(&::LitContexte) LitContexte = nullptr;
    decltype(&::usDump) usDump = nullptr;
    decltype(&::Echange) Echange = nullptr;
    decltype(&::LireVersion) LireVersion = nullptr;
    decltype(&::InitOrmix) InitOrmix = nullptr;

   private:
    void ClearEntryPoints();

    // In the client-mode run: the service this library is a client of.
    std::unique_ptr<ServiceProcess> service_;
    void *handle_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace ormix_test
