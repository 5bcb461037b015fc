# The system-audio side (src/speaker): libpulse for the sink choice and the monitor fallback,
# libpipewire for the preferred capture stream.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZUVO_SPEAKER_PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ZUVO_SPEAKER_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
target_link_libraries(zuvo_audio_actual PRIVATE PkgConfig::ZUVO_SPEAKER_PULSE
                      PkgConfig::ZUVO_SPEAKER_PIPEWIRE zuvo::logging)
