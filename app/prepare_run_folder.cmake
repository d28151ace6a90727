# Fills the tervalen run folder: plugins.cfg (always), ogre.cfg (only when the
# folder has none), the committed media and the shader-cache folder.
# Called with RUN_DIR, PLUGINS_CFG, OGRE_CFG and MEDIA_DIR.
file(MAKE_DIRECTORY ${RUN_DIR}/media/RTShaderCache)
file(COPY_FILE ${PLUGINS_CFG} ${RUN_DIR}/plugins.cfg ONLY_IF_DIFFERENT)
if(NOT EXISTS ${RUN_DIR}/ogre.cfg)
  file(COPY_FILE ${OGRE_CFG} ${RUN_DIR}/ogre.cfg)
endif()
file(GLOB media_files ${MEDIA_DIR}/*)
if(media_files)
  file(COPY ${media_files} DESTINATION ${RUN_DIR}/media)
endif()
