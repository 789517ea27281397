// Setting up the first address: register and verify a domain, then claim a prefix.
import { useState } from "react";
import type { MailData } from "./useMailData";

export function MailSetup({ d }: { d: MailData }) {
  const { t, client } = d;
  const [domain, setDomain] = useState("");
  const [prefix, setPrefix] = useState("");
  const domains = d.account.data?.domains ?? [];
  const defaultDomain = domains.find((x) => x.primary && x.verified)?.domain ?? "";

  const register = async () => {
    const name = domain.trim().toLowerCase();
    if (!name) return;
    if (await d.run(() => client.addMailDomain({ domain: name }))) {
      setDomain("");
      d.setNotice(t.setup.registered.replace("{domain}", name));
      d.reloadAll();
    }
  };
  const verify = async (name: string) => {
    const ok = await d.run(async () => {
      await client.verifyMailDomain(name, { verified: true });
      if (!defaultDomain) await client.setPrimaryMailDomain(name, {});
    });
    if (ok) d.reloadAll();
  };
  const claim = async () => {
    const p = prefix.trim();
    let claimed = "";
    const ok = await d.run(async () => {
      claimed = (await client.claimMailbox(p ? { prefix: p } : {})).address.address;
    });
    if (ok) {
      setPrefix("");
      d.setNotice(t.setup.claimed + claimed);
      d.reloadAll();
    }
  };

  return (
    <section className="ml-setup" aria-label={t.setup.title}>
      <h3 className="ml-h">{t.setup.title}</h3>
      {!defaultDomain && (
        <>
          <p className="ml-muted">{t.setup.noDomain}</p>
          <div className="ml-row">
            <input
              className="ds-input"
              aria-label={t.setup.domainPlaceholder}
              placeholder={t.setup.domainPlaceholder}
              value={domain}
              onChange={(e) => setDomain(e.target.value)}
            />
            <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy || !domain.trim()} onClick={() => void register()}>
              {t.setup.register}
            </button>
          </div>
        </>
      )}
      <ul className="ml-domains">
        {domains.map((x) => (
          <li key={x.domain} className="ml-row">
            <code>{x.domain}</code>
            <span className="ml-muted">
              {x.verified ? t.setup.verified : t.setup.unverified}
              {x.primary ? t.setup.isDefault : ""}
            </span>
            {!x.verified && (
              <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy} onClick={() => void verify(x.domain)}>
                {t.setup.markVerified}
              </button>
            )}
            {x.verified && !x.primary && (
              <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy} onClick={() => void verify(x.domain)}>
                {t.setup.makeDefault}
              </button>
            )}
            {!x.verified &&
              x.records?.map((r) => (
                <span key={r.name} className="ml-muted ml-record" title={t.setup.dnsRecord}>
                  {r.name} {r.type} {r.value}
                </span>
              ))}
          </li>
        ))}
      </ul>
      {defaultDomain && (
        <>
          <p className="ml-muted">{t.setup.claimIntro}</p>
          <div className="ml-row">
            <input
              className="ds-input"
              aria-label={t.setup.prefixPlaceholder}
              placeholder={t.setup.prefixPlaceholder}
              value={prefix}
              onChange={(e) => setPrefix(e.target.value)}
            />
            <span>@{defaultDomain}</span>
            <button type="button" className="ds-btn ds-btn--sm" disabled={d.busy} onClick={() => void claim()}>
              {t.setup.claim}
            </button>
          </div>
        </>
      )}
    </section>
  );
}
