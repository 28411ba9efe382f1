// Serialised actions: work of the lower modules (the speech manager's frame, the AI ground graph's
// change application) that must never run beside the game's counted entity tasks or its deferred
// deaths. The game installs the owner of the one action word while its entity manager lives; a
// scope then runs the deaths that are due, takes the word under its holder name and gives it back
// at its end. Without an owner a scope does nothing, so the modules work alone in tests and tools.
#pragma once

#include <atomic>

class serialised_action_owner {
  public:
    // The deaths that are due, on the calling thread, before the word is taken.
    virtual void run_pending() = 0;
    // Waits, helping the task pool, until the word is free and takes it.
    virtual void take(const char* holder) = 0;
    virtual void release() = 0;

  protected:
    ~serialised_action_owner() = default;
};

// Installs an owner (null: none); answers the previous one.
serialised_action_owner* serialised_action_install(serialised_action_owner* owner);
// Removes the owner when it is the installed one (a newer owner stays).
void serialised_action_uninstall(serialised_action_owner* owner);
serialised_action_owner* serialised_action_current();

class serialised_action_scope {
  public:
    explicit serialised_action_scope(const char* holder) : owner_(serialised_action_current()) {
        if (!owner_) return;
        owner_->run_pending();
        owner_->take(holder);
    }
    ~serialised_action_scope() {
        if (owner_) owner_->release();
    }
    serialised_action_scope(const serialised_action_scope&) = delete;
    serialised_action_scope& operator=(const serialised_action_scope&) = delete;
    bool held() const { return owner_ != nullptr; }

  private:
    serialised_action_owner* owner_;
};
