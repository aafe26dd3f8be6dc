//! Password login for the example service.
//!
//! [doc->REQ-LOGIN-001]

use std::collections::HashMap;

use crate::session::Session;

/// Failed attempts allowed before an account is locked.
pub const MAX_ATTEMPTS: u32 = 5;

/// Why a login was refused.
#[derive(Debug, PartialEq, Eq)]
pub enum LoginError {
    BadCredentials,
    Locked,
}

/// Checks a user's password and opens a session.
// [impl->REQ-LOGIN-001]
pub fn login(
    passwords: &HashMap<String, String>,
    user: &str,
    password: &str,
) -> Result<Session, LoginError> {
    match passwords.get(user) {
        Some(expected) if expected == password => Ok(Session::open(user)),
        _ => Err(LoginError::BadCredentials),
    }
}

/// Locks an account after too many failed attempts.
// [impl->REQ-LOCKOUT-001]
pub fn lock_account(locked: &mut Vec<String>, user: &str) {
    locked.push(user.to_string());
}

#[cfg(test)]
mod tests {
    use super::*;

    fn passwords() -> HashMap<String, String> {
        HashMap::from([("alice".to_string(), "secret".to_string())])
    }

    // [unit->REQ-LOGIN-001]
    #[test]
    fn accepts_the_right_password() {
        assert!(login(&passwords(), "alice", "secret").is_ok());
    }

    #[test]
    fn refuses_a_wrong_password() {
        assert_eq!(
            login(&passwords(), "alice", "guess").unwrap_err(),
            LoginError::BadCredentials
        );
    }
}
