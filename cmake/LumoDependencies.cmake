# Outside libraries, all from Debian 12 packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
find_package(nlohmann_json 3.11 REQUIRED)

# Dear ImGui's SDL_Renderer back end is not inside Debian's libimgui.a; it is
# compiled from the package's own copy of the source.
set(LUMO_IMGUI_SDLRENDERER_SRC
  /usr/share/doc/libimgui-dev/examples/backends/imgui_impl_sdlrenderer.cpp)
if(NOT EXISTS ${LUMO_IMGUI_SDLRENDERER_SRC})
  message(FATAL_ERROR "Missing ${LUMO_IMGUI_SDLRENDERER_SRC}: install libimgui-dev (scripts/install-deps).")
endif()
add_library(lumo_imgui STATIC ${LUMO_IMGUI_SDLRENDERER_SRC})
target_include_directories(lumo_imgui SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(lumo_imgui PUBLIC PkgConfig::IMGUI PkgConfig::SDL2 PkgConfig::FREETYPE)
