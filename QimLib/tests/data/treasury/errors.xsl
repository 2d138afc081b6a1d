<?xml version="1.0" encoding="windows-1251"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="windows-1251"/>
  <xsl:template match="/errors">
    <xsl:text>Протокол проверки файла </xsl:text>
    <xsl:value-of select="header/filedata"/>
    <xsl:text> по схеме </xsl:text>
    <xsl:value-of select="header/fileschema"/>
    <xsl:text>&#10;</xsl:text>
    <xsl:apply-templates select="lineerror|linetext"/>
    <xsl:text>Всего ошибок: </xsl:text>
    <xsl:value-of select="count(lineerror/poserror) + count(linetext)"/>
    <xsl:text>&#10;</xsl:text>
  </xsl:template>
  <xsl:template match="lineerror">
    <xsl:for-each select="parents/parent">
      <xsl:value-of select="concat('  ', lineno, ' ', caption, ': ', annotate, '&#10;')"/>
    </xsl:for-each>
    <xsl:value-of select="concat('Строка ', linedef/lineno, ' ', linedef/caption, ': ', linedef/annotate, '&#10;')"/>
    <xsl:for-each select="poserror">
      <xsl:value-of select="concat('    [', pos, '] ', field, ' = &quot;', value, '&quot;: ', text, '&#10;')"/>
      <xsl:value-of select="concat('    ', line1, '&gt;&gt;', line2, '&lt;&lt;', line3, '&#10;')"/>
    </xsl:for-each>
  </xsl:template>
  <xsl:template match="linetext">
    <xsl:value-of select="concat('Строка ', lineno, ': ', text, '&#10;')"/>
  </xsl:template>
</xsl:stylesheet>
