//! Sessions of logged-in users.

/// How long an idle session stays open, in seconds.
// [unit->REQ-LOGOUT-001]
pub const IDLE_TIMEOUT_SECS: u64 = 15 * 60;

/// An open session of one user.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Session {
    pub user: String,
}

impl Session {
    /// Opens a session for `user`. Ending one is not implemented yet.
    pub fn open(user: &str) -> Session {
        Session {
            user: user.to_string(),
        }
    }
}
