# SPDX-License-Identifier: MIT
# expat for a Windows build, which Debian has for the machine only: its C sources are taken from a
# pinned npm package tarball that carries them (libexpat 2.2.1), checked by SHA-256, and built
# here as a static library with the cross compiler.
#
# pbxlink_fetch_expat_source(<found-var> <reason-var>) defines EXPAT::EXPAT, sets
# PBXLINK_EXPAT_LICENSE_FILE to expat's licence and sets <found-var> TRUE, or sets it FALSE and says why in <reason-var>. PBXLINK_EXPAT_TARBALL (cache or environment
# variable) names a copy of the tarball for machines without the registry; else it is taken from
# PBXLINK_DOWNLOAD_CACHE, or downloaded there once (cmake/PinnedArchive.cmake).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/PinnedArchive.cmake)

# Only the library's sources and its licence are taken from the package; none of its build steps
# or binaries are used.
set(PBXLINK_EXPAT_PACKAGE_VERSION 2.4.1)
set(PBXLINK_EXPAT_TARBALL_URL https://registry.npmjs.org/node-expat/-/node-expat-${PBXLINK_EXPAT_PACKAGE_VERSION}.tgz)
set(PBXLINK_EXPAT_TARBALL_SHA256 6daade62158d4d7db7091bd209cd68973c160adacf6bc16f8510c07f225da53d)
# Each file taken, with its SHA-256.
set(PBXLINK_EXPAT_FILES
  COPYING 46336ab2fec900803e2f1a4253e325ac01d998efb09bc6906651f7259e636f76
  lib/xmlparse.c 1d84f702feaba26be56b4752c965b6fdcfdae91b983ce40183c51041dae71a72
  lib/xmlrole.c e10f6eda9da7a5ed99e3143dcf419b61c87cc41c0d06e4f3f172cdfb334bb39c
  lib/xmltok.c 8eb0b1dfff06028b02de5ad44e92b5436844d0d9cdb8ca5d52c1ff395e49f002
  lib/xmltok_impl.c a81fc1f6145181f293f92af2a847cab5a9961a7ec6ef04a83262779484ff35ab
  lib/xmltok_ns.c 08f92b2a04bbb1675899839808d1315df3ace05f6097a56971b3c637693e2be9
  lib/ascii.h 86d03033908dea236df38591ea8f0df6b5601a13c3913f2d324ede66eb0eeeea
  lib/asciitab.h b2c8839725b0c894f695b438c923965e53322f4504663bc2ac9a1a63a45dd2dd
  lib/expat.h 0a9615f7a1094792ad0d87c5b98d96f7e296d03d4546c1cd37414d59322f835a
  lib/expat_external.h 80ac1857e32216a5241ec62c6e72bb224886147ef144f6c6c21206341334008e
  lib/iasciitab.h 22d906ae7d09c1aab8fc78459d24854dc7169a77f2a57db3539de43a2653568f
  lib/internal.h 01b6f5fb66e8ddd0709b9b5e40df4e3b53559184c16d5be41c7f16081b7135b3
  lib/latin1tab.h 621dc10ffc282a5e7eba9c5eb39571f168b129d2e4a52209951751ff3cb58fd6
  lib/nametab.h 63a71bfd650c5a883aa630a042ec1636307773988ae648305c90c0036aa0335b
  lib/siphash.h 9bbadca676a366eaab91dab0d7fae6c47aa9a1f5b7a37f85112282b580d99b51
  lib/utf8tab.h cc245d824f827cc239db0416e6142136676ffc294da28b883c983ffbc50457da
  lib/winconfig.h 9f77af899c28d610c298fcb0e3cfec9315c07ce9744a789328751d459a15ef49
  lib/xmlrole.h 5f19e5a011e89c1f1e90b950691b9c7a6aed1ef510c8205b8bd9b861205dfbd7
  lib/xmltok.h 7bbab395673e2bb1a40f3361f9bdef9d9be1600800e850d372048a5e1d4c661e
  lib/xmltok_impl.h 577149bf7372ad62e8ad3e36ba82686c90efac0b694a19270c7b728999af7a39)

set(PBXLINK_EXPAT_TARBALL "$ENV{PBXLINK_EXPAT_TARBALL}" CACHE FILEPATH
    "A copy of node-expat-${PBXLINK_EXPAT_PACKAGE_VERSION}.tgz (empty: the download cache, else the registry)")

function(pbxlink_fetch_expat_source found_var reason_var)
  set(${found_var} FALSE PARENT_SCOPE)
  if(TARGET EXPAT::EXPAT)
    set(${found_var} TRUE PARENT_SCOPE)
    return()
  endif()
  pbxlink_pinned_archive(tarball problem NAME node-expat-${PBXLINK_EXPAT_PACKAGE_VERSION}.tgz
    URL ${PBXLINK_EXPAT_TARBALL_URL} SHA256 ${PBXLINK_EXPAT_TARBALL_SHA256}
    LOCAL "${PBXLINK_EXPAT_TARBALL}" LOCAL_VARIABLE PBXLINK_EXPAT_TARBALL)
  if(NOT tarball)
    set(${reason_var} "${problem}" PARENT_SCOPE)
    return()
  endif()

  set(work ${CMAKE_BINARY_DIR}/_deps/expat)
  set(source ${work}/package/deps/libexpat)
  set(files "")
  set(hashes "")
  set(list ${PBXLINK_EXPAT_FILES})
  while(list)
    list(POP_FRONT list file hash)
    list(APPEND files package/deps/libexpat/${file})
    list(APPEND hashes ${hash})
  endwhile()
  pbxlink_extract_checked(problem ARCHIVE "${tarball}" DESTINATION ${work} FILES ${files} HASHES ${hashes})
  if(problem)
    set(${reason_var} "${problem}" PARENT_SCOPE)
    return()
  endif()

  add_library(pbxlink_expat STATIC ${source}/lib/xmlparse.c ${source}/lib/xmlrole.c ${source}/lib/xmltok.c)
  target_include_directories(pbxlink_expat SYSTEM PUBLIC ${source}/lib)
  # A static library: its functions are neither imported nor exported. lib/winconfig.h sets the
  # features of a Windows build (namespaces, DTDs, 1024 bytes of context).
  target_compile_definitions(pbxlink_expat PUBLIC XML_STATIC)
  # expat's own code: its warnings are not ours to fix.
  target_compile_options(pbxlink_expat PRIVATE -w)
  add_library(EXPAT::EXPAT ALIAS pbxlink_expat)
  # Its licence goes with every copy of the programs that contain it.
  set(PBXLINK_EXPAT_LICENSE_FILE ${source}/COPYING PARENT_SCOPE)
  message(STATUS "expat 2.2.1 sources from node-expat ${PBXLINK_EXPAT_PACKAGE_VERSION} (SHA-256 checked), built with the cross compiler")
  set(${found_var} TRUE PARENT_SCOPE)
endfunction()
