// Package process holds the protocol records as the reference decoder sees
// them, so that its error texts name them as the C++ decoder does
// ("process.rpcMsg", "Go struct field RPCError.error.code").
package process

import (
	"encoding/json"
	"fmt"
)

type rpcMsg struct {
	ID     json.RawMessage `json:"id,omitempty"`
	Method string          `json:"method,omitempty"`
	Params json.RawMessage `json:"params,omitempty"`
	Result json.RawMessage `json:"result,omitempty"`
	Error  *RPCError       `json:"error,omitempty"`
}

type RPCError struct {
	Code    string `json:"code"`
	Message string `json:"message"`
}

type HelloParams struct {
	App      string `json:"app"`
	Lang     string `json:"lang"`
	Plugin   string `json:"plugin"`
	Protocol int    `json:"protocol"`
}

type HelloResult struct {
	Name     string `json:"name"`
	Version  string `json:"version"`
	Protocol int    `json:"protocol"`
}

type AccountParams struct {
	User   string `json:"user,omitempty"`
	Pass   string `json:"pass,omitempty"`
	APIKey string `json:"apiKey,omitempty"`
}

type ResolveParams struct {
	URL     string         `json:"url"`
	Account *AccountParams `json:"account,omitempty"`
	Lang    string         `json:"lang"`
}

type ResolveLink struct {
	URL      string            `json:"url"`
	Name     string            `json:"name,omitempty"`
	Size     int64             `json:"size,omitempty"`
	Headers  map[string]string `json:"headers,omitempty"`
	MaxConns int               `json:"maxConns,omitempty"`
	Package  string            `json:"package,omitempty"`
}

type ResolveResult struct {
	Links []ResolveLink `json:"links"`
}

type HTTPParams struct {
	Method     string            `json:"method"`
	URL        string            `json:"url"`
	Headers    map[string]string `json:"headers,omitempty"`
	Body       string            `json:"body,omitempty"`
	BodyBase64 bool              `json:"bodyBase64,omitempty"`
	Follow     *bool             `json:"follow,omitempty"`
	Session    string            `json:"session,omitempty"`
}

type HTTPResult struct {
	Status  int               `json:"status"`
	URL     string            `json:"url"`
	Headers map[string]string `json:"headers"`
	Body    string            `json:"body"`
	Base64  bool              `json:"base64,omitempty"`
}

type LogParams struct {
	Message string `json:"message"`
}

// RoundTrip decodes data into a fresh record of the named type and encodes
// it again. The C++ writer puts an empty list or map as [] and {} where Go
// writes a nil one as null; the record is normalised to that first.
func RoundTrip(typ string, data []byte) (string, error) {
	var v any
	switch typ {
	case "rpcMsg":
		v = &rpcMsg{}
	case "RPCError":
		v = &RPCError{}
	case "HelloParams":
		v = &HelloParams{}
	case "HelloResult":
		v = &HelloResult{}
	case "AccountParams":
		v = &AccountParams{}
	case "ResolveParams":
		v = &ResolveParams{}
	case "ResolveLink":
		v = &ResolveLink{}
	case "ResolveResult":
		v = &ResolveResult{}
	case "HTTPParams":
		v = &HTTPParams{}
	case "HTTPResult":
		v = &HTTPResult{}
	case "LogParams":
		v = &LogParams{}
	default:
		return "", fmt.Errorf("unknown type %q", typ)
	}
	if err := json.Unmarshal(data, v); err != nil {
		return "", err
	}
	switch r := v.(type) {
	case *ResolveResult:
		if r.Links == nil {
			r.Links = []ResolveLink{}
		}
	case *HTTPResult:
		if r.Headers == nil {
			r.Headers = map[string]string{}
		}
	}
	out, err := json.Marshal(v)
	if err != nil {
		return "", err
	}
	return string(out), nil
}
