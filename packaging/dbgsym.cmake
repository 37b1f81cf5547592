# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS). CPack's debug symbols
# package lists its file by the staging path in md5sums and has no documents folder; it is
# rebuilt here with the sums of its own files and, as Debian's dbgsym packages do, a
# documents folder that points to the one of the package it belongs to.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.ddeb$")
        continue()
    endif()
    set(tree "${package}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

    file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
    string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" owner "${name}")
    if(owner STREQUAL name)
        message(FATAL_ERROR "${package} is no -dbgsym package: ${name}")
    endif()

    file(GLOB_RECURSE payload LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT payload)
    set(sums "")
    foreach(path IN LISTS payload)
        if(IS_SYMLINK "${tree}/${path}")
            continue()
        endif()
        file(CHMOD "${tree}/${path}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 "${tree}/${path}" sum)
        string(APPEND sums "${sum}  ${path}\n")
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)

    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
