target_sources(app PRIVATE
  downloads/note_writer.h downloads/note_writer.cpp
  downloads/partial_store.h downloads/partial_store.cpp
  downloads/capturing_storage.h downloads/capturing_storage.cpp
)
