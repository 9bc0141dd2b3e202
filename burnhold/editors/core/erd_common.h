#pragma once

// What the extended reserved-data dialogs share about packages.

#include "imagetools/erd/erd_base.h"

#include <string>

// The PID text of an initialisation package (DDR, GPP, trust-zone or vendor
// DDR initialisation); null for a package of any other type.
const std::string* InitPackagePid(const CErdBase& package);
// Sets it; false (nothing changed) for a package of any other type.
bool SetInitPackagePid(CErdBase& package, const std::string& pid);
// Assigns `package` from `source` as its own class (an initialisation
// package, image maps, consumer id, a set ...); false when the two differ in
// type, with nothing changed.
bool AssignErdPackage(CErdBase& package, const CErdBase& source);

